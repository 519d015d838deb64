vob_fuzzer(archive_name ${CMAKE_CURRENT_LIST_DIR}/fuzz_archive_name.cpp LIBS vobcore)
