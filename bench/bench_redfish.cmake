# Run inside the sandbox with the simulated processor:
#   testbed/sandbox --moxsim -- <build>/bench/bench_redfish [gets of 1 KiB] [gets of 1 MiB]
add_executable(bench_redfish ${CMAKE_CURRENT_LIST_DIR}/bench_redfish.cpp)
target_link_libraries(bench_redfish PRIVATE support testsupport)
