vob_fuzzer(mount_table ${CMAKE_CURRENT_LIST_DIR}/fuzz_mount_table.cpp LIBS vobcore)
