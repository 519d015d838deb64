# Run inside the sandbox with the simulated processor:
#   testbed/sandbox --moxsim -- <build>/bench/bench_additional_message [reports]
add_executable(bench_additional_message ${CMAKE_CURRENT_LIST_DIR}/bench_additional_message.cpp)
target_link_libraries(bench_additional_message PRIVATE vobcore testsupport)
target_compile_definitions(bench_additional_message PRIVATE VOB_SOURCE_SCHEMAS="${PROJECT_SOURCE_DIR}/schemas")
