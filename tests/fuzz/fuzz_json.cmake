vob_fuzzer(json ${CMAKE_CURRENT_LIST_DIR}/fuzz_json.cpp LIBS datamodel)
