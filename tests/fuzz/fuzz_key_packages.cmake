vob_fuzzer(key_packages ${CMAKE_CURRENT_LIST_DIR}/fuzz_key_packages.cpp LIBS vobcore)
