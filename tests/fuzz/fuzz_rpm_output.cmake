vob_fuzzer(rpm_output ${CMAKE_CURRENT_LIST_DIR}/fuzz_rpm_output.cpp LIBS vobcore)
