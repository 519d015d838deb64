vob_fuzzer(command_line ${CMAKE_CURRENT_LIST_DIR}/fuzz_command_line.cpp LIBS vobcore)
