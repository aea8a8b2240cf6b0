# The ad-hoc datagram reader of the console host layer. Seeds: fuzz/corpus/adhoc_datagram/.
add_executable(fuzz_adhoc_datagram ${CMAKE_CURRENT_SOURCE_DIR}/adhoc_datagram_fuzz.cpp)
target_link_libraries(fuzz_adhoc_datagram PRIVATE vantor_host_psp)
# The reader is internal to the host layer.
target_include_directories(fuzz_adhoc_datagram PRIVATE ${CMAKE_SOURCE_DIR}/host)
target_link_options(fuzz_adhoc_datagram PRIVATE -fsanitize=fuzzer)
