# Run inside the sandbox with the simulated processor:
#   testbed/sandbox --moxsim -- <build>/bench/bench_task_queue_road [MiB]
# One firmware component of that size (16 MiB by default) through the task-queue road.
add_executable(bench_task_queue_road ${CMAKE_CURRENT_LIST_DIR}/bench_task_queue_road.cpp)
target_link_libraries(bench_task_queue_road PRIVATE vobcore testsupport)
target_compile_definitions(bench_task_queue_road PRIVATE VOB_SOURCE="${PROJECT_SOURCE_DIR}")
