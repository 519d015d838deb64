vob_fuzzer(task_entry ${CMAKE_CURRENT_LIST_DIR}/fuzz_task_entry.cpp LIBS vobcore)
