# Run inside the sandbox with the simulated processor:
#   testbed/sandbox --moxsim -- <build>/bench/bench_log_upload [KiB]
# It copies itself and the log-gathering stand-in into /opt/vob/bin and runs from there.
add_executable(bench_log_upload ${CMAKE_CURRENT_LIST_DIR}/bench_log_upload.cpp)
target_link_libraries(bench_log_upload PRIVATE vobcore testsupport)
target_compile_definitions(bench_log_upload PRIVATE VOB_SOURCE="${PROJECT_SOURCE_DIR}")
