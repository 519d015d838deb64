vob_fuzzer(config_reader ${CMAKE_CURRENT_LIST_DIR}/fuzz_config_reader.cpp LIBS vobcore)
