vob_fuzzer(blob_command ${CMAKE_CURRENT_LIST_DIR}/fuzz_blob_command.cpp LIBS vobcore)
