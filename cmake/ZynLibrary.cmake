# zyn_add_library(NAME DESCRIPTION text [DEPS our-libs...] [EXTERNAL targets...]
#                 [PKG_REQUIRES pc-names...] [PKG_LIBS flags...])
#
# Builds NAME from every .c/.cpp below the current directory except tests/.
# Files ending in _posix.* are left out of the Windows build, files ending in
# _win32.* and the directories win32/ and directx/ are left out elsewhere.
#
# Three targets come out of one compilation:
#   NAME           the shared library (versioned .so, or a DLL with import library)
#   NAME_internal  a static archive of the same objects, for the tests, which
#                  reach internal kernels that the shared library hides
#   zynstack::NAME alias of the shared library
function(zyn_add_library name)
  cmake_parse_arguments(A "" "DESCRIPTION" "DEPS;EXTERNAL;PKG_REQUIRES;PKG_LIBS;FIND_DEPS" ${ARGN})
  string(TOUPPER ${name} up)

  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  list(FILTER srcs EXCLUDE REGEX "/tests/")
  if(WIN32)
    list(FILTER srcs EXCLUDE REGEX "_posix\\.(c|cpp)$")
  else()
    list(FILTER srcs EXCLUDE REGEX "(_win32\\.(c|cpp)$|/win32/|/directx/)")
  endif()

  add_library(${name}_obj OBJECT ${srcs})
  target_compile_definitions(${name}_obj PRIVATE ${up}_BUILD ZYN_STACK_VERSION="${PROJECT_VERSION}" $<$<BOOL:${WIN32}>:ZYN_NO_DLLIMPORT>)
  target_include_directories(${name}_obj PUBLIC ${PROJECT_SOURCE_DIR})
  if(A_EXTERNAL)
    target_link_libraries(${name}_obj PUBLIC ${A_EXTERNAL})
  endif()

  add_library(${name} SHARED $<TARGET_OBJECTS:${name}_obj>)
  add_library(zynstack::${name} ALIAS ${name})
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_EXTERNAL})
  set_target_properties(${name} PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
    EXPORT_NAME ${name})

  add_library(${name}_internal STATIC $<TARGET_OBJECTS:${name}_obj>)
  target_include_directories(${name}_internal PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${name}_internal INTERFACE ${up}_BUILD)
  set(internal_deps)
  foreach(d ${A_DEPS})
    list(APPEND internal_deps ${d}_internal)
  endforeach()
  target_link_libraries(${name}_internal PUBLIC ${internal_deps} ${A_EXTERNAL})

  # Installation: headers, library, CMake package and pkg-config file. The
  # public headers are the one named after the library and those it
  # includes from the library's own directory, followed through; the other
  # headers there are the library's own and stay behind.
  set(hdrs)
  set(pending ${CMAKE_CURRENT_SOURCE_DIR}/${name}.h)
  while(pending)
    list(POP_FRONT pending hdr)
    if(NOT EXISTS ${hdr} OR hdr IN_LIST hdrs)
      continue()
    endif()
    list(APPEND hdrs ${hdr})
    file(STRINGS ${hdr} incs REGEX "^[ \t]*#[ \t]*include[ \t]*\"${name}/[^\"]+\"")
    foreach(inc ${incs})
      string(REGEX REPLACE ".*\"${name}/([^\"]+)\".*" "\\1" inc "${inc}")
      list(APPEND pending ${CMAKE_CURRENT_SOURCE_DIR}/${inc})
    endforeach()
  endwhile()
  install(FILES ${hdrs} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${name})
  # On Windows the DLL of zlib, which a library imports, is installed beside
  # the library's own.
  if(WIN32 AND "ZLIB::ZLIB" IN_LIST A_EXTERNAL)
    list(GET ZLIB_LIBRARIES 0 zlib_implib)
    get_filename_component(zlib_dir ${zlib_implib} DIRECTORY)
    find_file(ZYN_ZLIB_DLL NAMES zlib1.dll libz-1.dll libzlib1.dll PATHS ${zlib_dir} ${zlib_dir}/../bin
              NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
    if(ZYN_ZLIB_DLL)
      install(FILES ${ZYN_ZLIB_DLL} DESTINATION ${CMAKE_INSTALL_BINDIR})
    else()
      message(WARNING "zlib's DLL was not found beside ${zlib_implib}: an installed ${name} lacks it")
    endif()
  endif()
  install(TARGETS ${name} EXPORT ${name}Targets
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(EXPORT ${name}Targets NAMESPACE zynstack::
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/${name})
  set(cfg "include(CMakeFindDependencyMacro)\n")
  foreach(d ${A_DEPS})
    string(APPEND cfg "find_dependency(${d} PATHS \"\${CMAKE_CURRENT_LIST_DIR}/..\" NO_DEFAULT_PATH)\n")
  endforeach()
  foreach(d ${A_FIND_DEPS})
    string(APPEND cfg "find_dependency(${d})\n")
  endforeach()
  string(APPEND cfg "include(\"\${CMAKE_CURRENT_LIST_DIR}/${name}Targets.cmake\")\n")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${name}Config.cmake "${cfg}")
  write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/${name}ConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}Config.cmake
                ${CMAKE_CURRENT_BINARY_DIR}/${name}ConfigVersion.cmake
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/${name})

  string(REPLACE ";" " " pc_requires "${A_PKG_REQUIRES}")
  string(REPLACE ";" " " pc_libs "${A_PKG_LIBS}")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc
"prefix=\${pcfiledir}/../..
libdir=\${prefix}/${CMAKE_INSTALL_LIBDIR}
includedir=\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}

Name: ${name}
Description: ${A_DESCRIPTION}
Version: ${PROJECT_VERSION}
Requires: ${pc_requires}
Libs: -L\${libdir} -l${name}
Libs.private: ${pc_libs}
Cflags: -I\${includedir}
")
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()
