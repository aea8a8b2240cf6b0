# The lobby's reader of peer hellos (console net layer). Seeds: fuzz/corpus/p2p_hello/.
add_executable(fuzz_p2p_hello ${CMAKE_CURRENT_SOURCE_DIR}/p2p_hello_fuzz.cpp)
target_link_libraries(fuzz_p2p_hello PRIVATE vantor_psp_net)
target_link_options(fuzz_p2p_hello PRIVATE -fsanitize=fuzzer)
