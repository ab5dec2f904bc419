# pavlune_folder(<target> SOURCES <files>... [DEPENDS <targets>...] [NOT_IN_APP] [QML])
#
# One source folder as a library. Its objects go into the shared library `app` (unless
# NOT_IN_APP); DEPENDS names the folder targets and packages it uses, so their include paths and
# link needs follow it. Every folder also gets `<target>_usage`, its include paths and needs
# without its objects.
#
# QML: the folder is a screen folder, the backing library of its own QML module (`pavlune_qml`).
# Qt 6.4 backs a module only with a static or shared library, so such a folder is a static library
# that `app` takes whole; it links its dependencies' `_usage` only, since their objects are in `app`
# already.
function(pavlune_folder target)
  cmake_parse_arguments(ARG "NOT_IN_APP;QML" "" "SOURCES;DEPENDS" ${ARGN})
  # `usage`: the dependencies without their objects; `linked`: the same, except that an ordinary
  # folder keeps the objects of the ordinary folders it uses (a screen folder's objects reach `app`
  # only through its whole static library, never a second time).
  get_property(screen_folders GLOBAL PROPERTY PAVLUNE_QML_FOLDERS)
  set(usage)
  set(linked)
  foreach(dependency IN LISTS ARG_DEPENDS)
    if(TARGET ${dependency}_usage)
      list(APPEND usage ${dependency}_usage)
    else()
      list(APPEND usage ${dependency})
    endif()
    if(dependency IN_LIST screen_folders)
      list(APPEND linked ${dependency}_usage)
    else()
      list(APPEND linked ${dependency})
    endif()
  endforeach()
  add_library(${target}_usage INTERFACE)
  target_include_directories(${target}_usage INTERFACE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target}_usage INTERFACE ${usage})

  if(ARG_QML)
    add_library(${target} STATIC ${ARG_SOURCES})
    # The module's generated type registration includes each header by its name alone.
    target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${target}_usage)
    set_property(GLOBAL APPEND PROPERTY PAVLUNE_QML_FOLDERS ${target})
    set_property(TARGET ${target} PROPERTY PAVLUNE_DEPENDS ${ARG_DEPENDS})
  else()
    add_library(${target} OBJECT ${ARG_SOURCES})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${linked})
    if(NOT ARG_NOT_IN_APP)
      set_property(GLOBAL APPEND PROPERTY PAVLUNE_FOLDERS ${target})
    endif()
    # What the folder's CMakeLists.txt adds later (generated headers, definitions) too.
    target_include_directories(${target}_usage INTERFACE $<TARGET_PROPERTY:${target},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target}_usage INTERFACE $<TARGET_PROPERTY:${target},INTERFACE_COMPILE_DEFINITIONS>)
  endif()
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  pavlune_use_pch(${target})
endfunction()

# pavlune_qml(<target> URI <uri> [FILES <files>...] [SINGLETONS <files>...])
#
# The QML module of a screen folder made with `pavlune_folder(... QML)`: its QML files (beside the
# module's qmldir, so each file sees the module's own types), SINGLETONS those that declare
# `pragma Singleton`, and the C++ types its headers mark with QML_ELEMENT and the like. The module
# lands in bin/ under its URI's path, where the engine's default import path finds it. Its types
# are registered when a document first imports the module. QML files import their own module by
# name too: Qt 6.4 gives a file in a module its folder's QML files but not the module's C++ types.
#
# The QML tools learn the C++ types that the module's properties and methods name: the modules of
# the screen folders it uses become its module dependencies, and the classes of the ordinary
# folders it uses whose classes are described (`qt_extract_metatypes`, as `services` does for its
# stores and registries) join its type description.
function(pavlune_qml target)
  cmake_parse_arguments(ARG "" "URI" "FILES;SINGLETONS" ${ARGN})
  set_source_files_properties(${ARG_SINGLETONS} PROPERTIES QT_QML_SINGLETON_TYPE TRUE)
  set_property(TARGET ${target} PROPERTY PAVLUNE_QML_URI ${ARG_URI})
  pavlune_qml_dependencies(${target} modules)
  qt_add_qml_module(${target}
    URI ${ARG_URI}
    VERSION 1.0
    NO_PLUGIN
    DEPENDENCIES QtQuick ${modules}
    QML_FILES ${ARG_FILES} ${ARG_SINGLETONS})
endfunction()

# pavlune_qml_dependencies(<target> <out-var>): the URIs of the screen-folder modules that
# `target` names in its DEPENDS; the type descriptions of the folders it names join its own.
function(pavlune_qml_dependencies target out)
  get_property(dependencies TARGET ${target} PROPERTY PAVLUNE_DEPENDS)
  set(modules)
  foreach(dependency IN LISTS dependencies)
    if(NOT TARGET ${dependency} OR NOT TARGET ${dependency}_usage)
      continue()  # a package, not a folder
    endif()
    get_property(uri TARGET ${dependency} PROPERTY PAVLUNE_QML_URI)
    if(uri)
      list(APPEND modules ${uri})
    endif()
    # Base classes and property types of another folder are named in this module's description
    # only when the registration reads that folder's description too.
    get_target_property(description ${dependency} INTERFACE_QT_META_TYPES_BUILD_FILE)
    if(NOT description)
      continue()
    endif()
    set_source_files_properties(${description} TARGET_DIRECTORY ${target}
      PROPERTIES GENERATED TRUE HEADER_FILE_ONLY TRUE)
    target_sources(${target} PRIVATE ${description})
    # The type registration reads the description, so it is written first.
    add_dependencies(${target} ${dependency})
  endforeach()
  set(${out} ${modules} PARENT_SCOPE)
endfunction()
