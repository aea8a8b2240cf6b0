# The ".bin" curve reader. Seeds: fuzz/corpus/svgpathloader/.
add_executable(fuzz_svgpathloader ${CMAKE_CURRENT_SOURCE_DIR}/svgpathloader_fuzz.cpp
               ${CMAKE_SOURCE_DIR}/src/lib/graphics/SVGPathLoader.cpp)
target_include_directories(fuzz_svgpathloader PRIVATE ${CMAKE_SOURCE_DIR}/src/lib)
target_compile_options(fuzz_svgpathloader PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_options(fuzz_svgpathloader PRIVATE -fsanitize=fuzzer,address,undefined)
