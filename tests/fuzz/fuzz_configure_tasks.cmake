vob_fuzzer(configure_tasks ${CMAKE_CURRENT_LIST_DIR}/fuzz_configure_tasks.cpp LIBS vobcore)
