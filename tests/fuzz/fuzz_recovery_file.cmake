vob_fuzzer(recovery_file ${CMAKE_CURRENT_LIST_DIR}/fuzz_recovery_file.cpp LIBS vobcore)
