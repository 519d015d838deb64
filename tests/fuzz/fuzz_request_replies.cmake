vob_fuzzer(request_replies ${CMAKE_CURRENT_LIST_DIR}/fuzz_request_replies.cpp LIBS vobcore)
