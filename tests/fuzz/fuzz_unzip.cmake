vob_fuzzer(unzip ${CMAKE_CURRENT_LIST_DIR}/fuzz_unzip.cpp LIBS common)
