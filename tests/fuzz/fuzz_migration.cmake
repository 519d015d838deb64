# vobcore registers the credentials record, whose table the agent's database holds.
vob_fuzzer(migration ${CMAKE_CURRENT_LIST_DIR}/fuzz_migration.cpp LIBS vobcore)
