# Run inside the sandbox with the simulated processor:
#   testbed/sandbox --moxsim -- <build>/bench/bench_blob_store [MiB]
add_executable(bench_blob_store ${CMAKE_CURRENT_LIST_DIR}/bench_blob_store.cpp)
target_link_libraries(bench_blob_store PRIVATE support testsupport)
