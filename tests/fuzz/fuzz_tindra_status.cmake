vob_fuzzer(tindra_status ${CMAKE_CURRENT_LIST_DIR}/fuzz_tindra_status.cpp LIBS vobcore)
