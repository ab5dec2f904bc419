# pavlune_folder(<target> SOURCES <files>... [DEPENDS <targets>...] [IN_APP|NOT_IN_APP])
#
# One source folder as an object library. Its objects go into the shared library `app` (unless
# NOT_IN_APP); DEPENDS names the folder targets and packages it uses, so their include paths and
# link needs follow it.
function(pavlune_folder target)
  cmake_parse_arguments(ARG "NOT_IN_APP" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(${target} OBJECT ${ARG_SOURCES})
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${ARG_DEPENDS})
  if(NOT ARG_NOT_IN_APP)
    set_property(GLOBAL APPEND PROPERTY PAVLUNE_FOLDERS ${target})
  endif()
endfunction()

# pavlune_qml([FILES <files>...] [SINGLETONS <files>...])
#
# A folder's QML files for the module "Pavlune" (paths relative to the folder); SINGLETONS are
# files that declare `pragma Singleton`. src/CMakeLists.txt adds them all to the module.
function(pavlune_qml)
  cmake_parse_arguments(ARG "" "" "FILES;SINGLETONS" ${ARGN})
  foreach(file IN LISTS ARG_FILES ARG_SINGLETONS)
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR}/${file})
    set_property(GLOBAL APPEND PROPERTY PAVLUNE_QML_FILES ${relative})
  endforeach()
  foreach(file IN LISTS ARG_SINGLETONS)
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR}/${file})
    set_property(GLOBAL APPEND PROPERTY PAVLUNE_QML_SINGLETONS ${relative})
  endforeach()
endfunction()
