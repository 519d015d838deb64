# Run inside the sandbox (the report folder is /var/log/ryx):
#   testbed/sandbox -- <build>/bench/bench_ryx_watch [hours]
add_executable(bench_ryx_watch ${CMAKE_CURRENT_LIST_DIR}/bench_ryx_watch.cpp)
target_link_libraries(bench_ryx_watch PRIVATE vobcore)
