vob_fuzzer(http_reply ${CMAKE_CURRENT_LIST_DIR}/fuzz_http_reply.cpp LIBS support)
