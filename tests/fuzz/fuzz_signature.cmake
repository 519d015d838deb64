vob_fuzzer(signature ${CMAKE_CURRENT_LIST_DIR}/fuzz_signature.cpp LIBS common)
