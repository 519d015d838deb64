# Run inside the sandbox with the simulated processor:
#   testbed/sandbox --moxsim -- <build>/bench/bench_polling_reads [passes]
add_executable(bench_polling_reads ${CMAKE_CURRENT_LIST_DIR}/bench_polling_reads.cpp)
target_link_libraries(bench_polling_reads PRIVATE vobcore testsupport)
target_compile_definitions(bench_polling_reads PRIVATE VOB_BUILD_DIR="${PROJECT_BINARY_DIR}")
add_dependencies(bench_polling_reads schemas)
