# Run inside the sandbox with the simulated processor:
#   testbed/sandbox --moxsim -- <build>/bench/bench_channel [packets]
add_executable(bench_channel ${CMAKE_CURRENT_LIST_DIR}/bench_channel.cpp)
target_link_libraries(bench_channel PRIVATE support testsupport)
