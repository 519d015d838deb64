vob_fuzzer(channel_security ${CMAKE_CURRENT_LIST_DIR}/fuzz_channel_security.cpp LIBS support)
