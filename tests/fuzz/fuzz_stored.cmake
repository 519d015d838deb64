vob_fuzzer(stored ${CMAKE_CURRENT_LIST_DIR}/fuzz_stored.cpp LIBS datamodel common)
