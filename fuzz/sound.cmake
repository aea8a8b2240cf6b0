# The mixer's PS-ADPCM voices and the music decoder's byte feed, in the
# console layer. Seeds: fuzz/corpus/sas/, fuzz/corpus/atrac/.
foreach(name sas atrac)
  add_executable(fuzz_${name} ${CMAKE_CURRENT_SOURCE_DIR}/${name}_fuzz.cpp)
  target_link_libraries(fuzz_${name} PRIVATE vantor_host_psp)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
endforeach()
