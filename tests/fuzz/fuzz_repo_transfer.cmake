vob_fuzzer(repo_transfer ${CMAKE_CURRENT_LIST_DIR}/fuzz_repo_transfer.cpp LIBS support)
target_sources(fuzz_repo_transfer PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/fake_processor_helper.cpp)
target_include_directories(fuzz_repo_transfer PRIVATE ${PROJECT_SOURCE_DIR}/tests/support ${CMAKE_CURRENT_LIST_DIR})
