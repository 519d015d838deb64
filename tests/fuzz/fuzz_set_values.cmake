vob_fuzzer(set_values ${CMAKE_CURRENT_LIST_DIR}/fuzz_set_values.cpp LIBS vobcore)
