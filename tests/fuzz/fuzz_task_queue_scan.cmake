vob_fuzzer(task_queue_scan ${CMAKE_CURRENT_LIST_DIR}/fuzz_task_queue_scan.cpp LIBS vobcore)
