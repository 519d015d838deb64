vob_fuzzer(install_set ${CMAKE_CURRENT_LIST_DIR}/fuzz_install_set.cpp LIBS vobcore)
