include(GoogleTest)

# Every test is told where the checkout and the build tree are; the sandbox
# shows the build tree only when it is named, wherever it lies.
# gtest_discover_tests flattens list-valued properties, so its tests get one
# variable in ENVIRONMENT and the other as an ENVIRONMENT_MODIFICATION.
set(VOB_TEST_ENVIRONMENT ENVIRONMENT "VOB_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
  ENVIRONMENT_MODIFICATION "VOB_BUILD_DIR=set:${PROJECT_BINARY_DIR}")

set(VOB_SANDBOX ${PROJECT_SOURCE_DIR}/testbed/sandbox)
# A hung test must not eat the whole run; listing a sanitized binary inside a
# fresh sandbox on a loaded machine can take longer than the 5 s default.
set(VOB_TEST_TIMEOUT 300)
set(VOB_DISCOVERY_TIMEOUT 60)

# vob_gtest(NAME [RECURSE] LIBS ... [SANDBOX_ARGS ...]): tests/<dir>/*_test.cpp
# become test_NAME, run on the host; tests/<dir>/sandbox/*_test.cpp become
# test_NAME_sandbox, each test case run in a fresh private root with the
# simulated processor started (and the further testbed/sandbox options given).
# With RECURSE each subfolder of tests/<dir> adds its own *_test.cpp and
# sandbox/*_test.cpp to the same two programs.
function(vob_gtest name)
  cmake_parse_arguments(ARG "RECURSE" "" "LIBS;SANDBOX_ARGS" ${ARGN})
  set(_dirs ${CMAKE_CURRENT_SOURCE_DIR})
  if(ARG_RECURSE)
    file(GLOB _subs LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
    foreach(_s ${_subs})
      get_filename_component(_n ${_s} NAME)
      if(IS_DIRECTORY ${_s} AND NOT _n STREQUAL "sandbox")
        list(APPEND _dirs ${_s})
      endif()
    endforeach()
  endif()
  set(_unit_globs)
  set(_sbx_globs)
  set(_helper_globs)
  foreach(_d ${_dirs})
    list(APPEND _unit_globs ${_d}/*_test.cpp)
    list(APPEND _sbx_globs ${_d}/sandbox/*_test.cpp)
    list(APPEND _helper_globs ${_d}/*_helper.cpp)
  endforeach()
  file(GLOB _unit CONFIGURE_DEPENDS ${_unit_globs})
  file(GLOB _support CONFIGURE_DEPENDS ${_helper_globs})
  if(_unit)
    add_executable(test_${name} ${_unit} ${_support})
    target_link_libraries(test_${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
    target_include_directories(test_${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT ${VOB_DISCOVERY_TIMEOUT}
      PROPERTIES ${VOB_TEST_ENVIRONMENT} TIMEOUT ${VOB_TEST_TIMEOUT})
  endif()
  file(GLOB _sbx CONFIGURE_DEPENDS ${_sbx_globs})
  if(_sbx)
    add_executable(test_${name}_sandbox ${_sbx} ${_support})
    target_link_libraries(test_${name}_sandbox PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
    target_include_directories(test_${name}_sandbox PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    set(_emulator ${VOB_SANDBOX} --moxsim ${ARG_SANDBOX_ARGS} --)
    set_target_properties(test_${name}_sandbox PROPERTIES CROSSCOMPILING_EMULATOR "${_emulator}")
    gtest_discover_tests(test_${name}_sandbox DISCOVERY_MODE PRE_TEST TEST_PREFIX "sandbox."
      DISCOVERY_TIMEOUT ${VOB_DISCOVERY_TIMEOUT}
      PROPERTIES ${VOB_TEST_ENVIRONMENT} TIMEOUT ${VOB_TEST_TIMEOUT})
  endif()
endfunction()

# vob_sandbox_test(NAME [NO_MOXSIM] COMMAND ...): one ctest test run inside the sandbox.
function(vob_sandbox_test name)
  cmake_parse_arguments(ARG "NO_MOXSIM" "" "COMMAND" ${ARGN})
  set(_pre ${VOB_SANDBOX})
  if(NOT ARG_NO_MOXSIM)
    list(APPEND _pre --moxsim)
  endif()
  add_test(NAME ${name} COMMAND ${_pre} -- ${ARG_COMMAND})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${VOB_TEST_TIMEOUT}
    ${VOB_TEST_ENVIRONMENT})
endfunction()

# vob_pytest_functions(PREFIX FILE): one ctest test PREFIX.test_x per function
# test_x of the pytest FILE, run on the host, so that they spread over the cores.
function(vob_pytest_functions prefix file)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  file(STRINGS ${file} _defs REGEX "^def test_[A-Za-z0-9_]+\\(")
  foreach(_d ${_defs})
    string(REGEX REPLACE "^def (test_[A-Za-z0-9_]+)\\(.*" "\\1" _t "${_d}")
    add_test(NAME ${prefix}.${_t}
      COMMAND /usr/bin/python3 -m pytest -q -p no:cacheprovider ${file}::${_t})
    set_tests_properties(${prefix}.${_t} PROPERTIES TIMEOUT 300
      ${VOB_TEST_ENVIRONMENT})
  endforeach()
endfunction()
