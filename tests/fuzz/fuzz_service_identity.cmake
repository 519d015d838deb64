vob_fuzzer(service_identity ${CMAKE_CURRENT_LIST_DIR}/fuzz_service_identity.cpp LIBS vobcore)
