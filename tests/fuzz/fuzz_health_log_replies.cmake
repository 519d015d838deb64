vob_fuzzer(health_log_replies ${CMAKE_CURRENT_LIST_DIR}/fuzz_health_log_replies.cpp LIBS support)
