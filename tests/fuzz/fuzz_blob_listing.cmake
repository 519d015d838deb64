vob_fuzzer(blob_listing ${CMAKE_CURRENT_LIST_DIR}/fuzz_blob_listing.cpp LIBS vobcore)
