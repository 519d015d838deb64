vob_fuzzer(bundle_xml ${CMAKE_CURRENT_LIST_DIR}/fuzz_bundle_xml.cpp LIBS vobcore)
