vob_fuzzer(esxcli_output ${CMAKE_CURRENT_LIST_DIR}/fuzz_esxcli_output.cpp LIBS vobcore)
