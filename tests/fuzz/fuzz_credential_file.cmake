vob_fuzzer(credential_file ${CMAKE_CURRENT_LIST_DIR}/fuzz_credential_file.cpp LIBS support)
