vob_fuzzer(base64 ${CMAKE_CURRENT_LIST_DIR}/fuzz_base64.cpp LIBS support)
