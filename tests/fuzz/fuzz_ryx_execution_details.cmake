vob_fuzzer(ryx_execution_details ${CMAKE_CURRENT_LIST_DIR}/fuzz_ryx_execution_details.cpp LIBS vobcore)
