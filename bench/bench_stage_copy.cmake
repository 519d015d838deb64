# Run inside the private root (it writes below /var/tmp as root):
#   testbed/sandbox -- <build>/bench/bench_stage_copy [files] [MiB total]
add_executable(bench_stage_copy ${CMAKE_CURRENT_LIST_DIR}/bench_stage_copy.cpp)
target_link_libraries(bench_stage_copy PRIVATE vobcore)
