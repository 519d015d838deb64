vob_fuzzer(smbios ${CMAKE_CURRENT_LIST_DIR}/fuzz_smbios.cpp LIBS support)
