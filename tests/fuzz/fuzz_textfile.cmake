vob_fuzzer(textfile ${CMAKE_CURRENT_LIST_DIR}/fuzz_textfile.cpp LIBS support)
