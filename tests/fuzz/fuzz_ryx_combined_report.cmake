vob_fuzzer(ryx_combined_report ${CMAKE_CURRENT_LIST_DIR}/fuzz_ryx_combined_report.cpp LIBS vobcore)
