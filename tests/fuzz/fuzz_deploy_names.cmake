vob_fuzzer(deploy_names ${CMAKE_CURRENT_LIST_DIR}/fuzz_deploy_names.cpp LIBS vobcore)
