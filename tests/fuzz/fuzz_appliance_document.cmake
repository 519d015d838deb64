vob_fuzzer(appliance_document ${CMAKE_CURRENT_LIST_DIR}/fuzz_appliance_document.cpp LIBS vobcore)
