vob_fuzzer(blob_replies ${CMAKE_CURRENT_LIST_DIR}/fuzz_blob_replies.cpp LIBS support)
target_sources(fuzz_blob_replies PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/fake_processor_helper.cpp)
target_include_directories(fuzz_blob_replies PRIVATE ${PROJECT_SOURCE_DIR}/tests/support ${CMAKE_CURRENT_LIST_DIR})
