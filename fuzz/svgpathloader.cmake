# The ".bin" curve reader of the core layer. Seeds: fuzz/corpus/svgpathloader/.
add_executable(fuzz_svgpathloader ${CMAKE_CURRENT_SOURCE_DIR}/svgpathloader_fuzz.cpp)
target_link_libraries(fuzz_svgpathloader PRIVATE vantor_core)
target_link_options(fuzz_svgpathloader PRIVATE -fsanitize=fuzzer)
