# Run inside the sandbox with the simulated processor:
#   testbed/sandbox --moxsim -- <build>/bench/bench_hox_get [GETs]
add_executable(bench_hox_get ${CMAKE_CURRENT_LIST_DIR}/bench_hox_get.cpp)
target_link_libraries(bench_hox_get PRIVATE vobcore testsupport)
