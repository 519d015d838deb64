vob_fuzzer(schedule_window ${CMAKE_CURRENT_LIST_DIR}/fuzz_schedule_window.cpp LIBS vobcore)
