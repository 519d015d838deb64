# vob_header_dirs(OUT HEADER...): the folder itself and every folder holding one
# of the headers, each once: the include path of a library in subfolders.
function(vob_header_dirs out)
  set(_incs ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(_h ${ARGN})
    get_filename_component(_d ${_h} DIRECTORY)
    list(APPEND _incs ${_d})
  endforeach()
  list(REMOVE_DUPLICATES _incs)
  set(${out} ${_incs} PARENT_SCOPE)
endfunction()

# vob_library(NAME [RECURSE] [DEPS ...]): a static library of every .cpp in the
# folder (new files are picked up on the next build); with RECURSE, of its
# subfolders' too, every folder holding a header then being on the include
# path. A folder with no sources yet gives an INTERFACE library so dependents
# can already name it.
function(vob_library name)
  cmake_parse_arguments(ARG "RECURSE" "" "DEPS" ${ARGN})
  set(_glob GLOB)
  if(ARG_RECURSE)
    set(_glob GLOB_RECURSE)
  endif()
  file(${_glob} _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  file(${_glob} _hdrs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  vob_header_dirs(_incs ${_hdrs})
  if(_srcs)
    add_library(${name} STATIC ${_srcs} ${_hdrs})
    target_include_directories(${name} PUBLIC ${_incs})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${_incs})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()
