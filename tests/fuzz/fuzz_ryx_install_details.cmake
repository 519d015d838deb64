vob_fuzzer(ryx_install_details ${CMAKE_CURRENT_LIST_DIR}/fuzz_ryx_install_details.cpp LIBS vobcore)
