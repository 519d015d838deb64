vob_fuzzer(checksum_output ${CMAKE_CURRENT_LIST_DIR}/fuzz_checksum_output.cpp LIBS vobcore)
