vob_fuzzer(namespace_checks ${CMAKE_CURRENT_LIST_DIR}/fuzz_namespace_checks.cpp LIBS vobcore)
