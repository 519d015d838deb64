vob_fuzzer(condition ${CMAKE_CURRENT_LIST_DIR}/fuzz_condition.cpp LIBS datamodel)
