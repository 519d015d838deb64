vob_fuzzer(audit_pieces ${CMAKE_CURRENT_LIST_DIR}/fuzz_audit_pieces.cpp LIBS vobcore)
