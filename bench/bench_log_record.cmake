# Runs anywhere (it writes below a temporary folder):
#   <build>/bench/bench_log_record [runs]
add_executable(bench_log_record ${CMAKE_CURRENT_LIST_DIR}/bench_log_record.cpp)
target_link_libraries(bench_log_record PRIVATE common)
