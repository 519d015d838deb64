vob_fuzzer(texthelpers ${CMAKE_CURRENT_LIST_DIR}/fuzz_texthelpers.cpp LIBS common)
