vob_fuzzer(provider_links ${CMAKE_CURRENT_LIST_DIR}/fuzz_provider_links.cpp LIBS vobcore)
