vob_fuzzer(channel_recv ${CMAKE_CURRENT_LIST_DIR}/fuzz_channel_recv.cpp LIBS support)
target_include_directories(fuzz_channel_recv PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
