# The player profile's byte image, and the save folder's private file (a host
# internal, reached through host/). Seeds: fuzz/corpus/gameprofile/, savedata_param/.
add_executable(fuzz_gameprofile ${CMAKE_CURRENT_SOURCE_DIR}/gameprofile_fuzz.cpp)
target_link_libraries(fuzz_gameprofile PRIVATE vantor_gameprofile)
target_link_options(fuzz_gameprofile PRIVATE -fsanitize=fuzzer)
add_executable(fuzz_savedata_param ${CMAKE_CURRENT_SOURCE_DIR}/savedata_param_fuzz.cpp)
target_link_libraries(fuzz_savedata_param PRIVATE vantor_host_psp)
target_include_directories(fuzz_savedata_param PRIVATE ${CMAKE_SOURCE_DIR}/host)
target_link_options(fuzz_savedata_param PRIVATE -fsanitize=fuzzer)
