vob_fuzzer(xml_normal ${CMAKE_CURRENT_LIST_DIR}/fuzz_xml_normal.cpp LIBS datamodel)
