vob_fuzzer(configuration_export ${CMAKE_CURRENT_LIST_DIR}/fuzz_configuration_export.cpp LIBS vobcore)
