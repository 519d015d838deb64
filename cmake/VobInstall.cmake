# The agent installs under its own fixed folder, named once in the shared
# constants: programs in bin/, the files it reads beside them in schemas/.
file(STRINGS ${PROJECT_SOURCE_DIR}/common/src/VOBConstants.h _line REGEX "VOB_INSTALL_PATH = ")
if(NOT _line MATCHES "fromUtf8\\(\"(/[^\"]*)\"\\)")
  message(FATAL_ERROR "VOB_INSTALL_PATH not found in VOBConstants.h")
endif()
string(REGEX REPLACE "/+$" "" VOB_INSTALL_PATH "${CMAKE_MATCH_1}")
# A build tree configured before the agent had its folder holds CMake's own
# default; it moves once, a prefix given on the command line stays.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT
   OR (NOT DEFINED CACHE{VOB_INSTALL_PREFIX_SET} AND CMAKE_INSTALL_PREFIX STREQUAL "/usr/local"))
  set(CMAKE_INSTALL_PREFIX ${VOB_INSTALL_PATH} CACHE PATH "Install folder" FORCE)
endif()
set(VOB_INSTALL_PREFIX_SET ON CACHE INTERNAL "")

# doc/ and config/ are in every installation, filled or not, so that every
# "../" name the agent uses resolves from bin/; the agent writes its settings
# backups into config/.
foreach(_d doc config)
  install(DIRECTORY DESTINATION ${_d})
  if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/${_d})
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/${_d}/ DESTINATION ${_d})
  endif()
endforeach()
