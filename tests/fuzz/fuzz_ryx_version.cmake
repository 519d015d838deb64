vob_fuzzer(ryx_version ${CMAKE_CURRENT_LIST_DIR}/fuzz_ryx_version.cpp LIBS vobcore)
