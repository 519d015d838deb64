vob_fuzzer(xml_hintent ${CMAKE_CURRENT_LIST_DIR}/fuzz_xml_hintent.cpp LIBS datamodel)
