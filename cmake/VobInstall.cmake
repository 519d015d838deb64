# The installed program: the agent and what ships beside it, under one folder,
# so that the "../" names the agent uses resolve from its bin/ folder.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX /opt/vob CACHE PATH "Installation folder of the agent" FORCE)
endif()

if(TARGET vob)
  install(TARGETS vob RUNTIME DESTINATION bin)
endif()
# doc/ and config/ exist in every installation, filled or not: the agent
# writes its settings backups into config/.
foreach(_d doc config)
  install(DIRECTORY DESTINATION ${_d})
  if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/${_d})
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/${_d}/ DESTINATION ${_d})
  endif()
endforeach()
