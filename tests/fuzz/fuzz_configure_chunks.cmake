vob_fuzzer(configure_chunks ${CMAKE_CURRENT_LIST_DIR}/fuzz_configure_chunks.cpp LIBS vobcore)
