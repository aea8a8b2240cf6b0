# The movie decoder's header, packet ring and stream reader (console codec
# layer). Seeds: fuzz/corpus/psmf/ and the movie fixtures.
add_executable(fuzz_psmf ${CMAKE_CURRENT_SOURCE_DIR}/psmf_fuzz.cpp)
target_link_libraries(fuzz_psmf PRIVATE vantor_host_psp)
target_link_options(fuzz_psmf PRIVATE -fsanitize=fuzzer)
