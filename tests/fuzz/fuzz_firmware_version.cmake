vob_fuzzer(firmware_version ${CMAKE_CURRENT_LIST_DIR}/fuzz_firmware_version.cpp LIBS vobcore)
