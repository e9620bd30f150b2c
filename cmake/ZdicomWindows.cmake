# The 32-bit Windows build (cmake/mingw-i686.cmake): zdicom.dll exports the
# flat functions undecorated through a .def file generated at link time from
# api/flat_names.txt, the classes through their dllexport; its import
# library keeps the stdcall names callers compile against. Programs, DLLs and
# the runtime DLLs they need all land in bin/, so that bin/ runs as it is.
if(NOT WIN32)
  return()
endif()

set(ZDICOM_BIN_DIR ${PROJECT_BINARY_DIR}/bin)
set(ZDICOM_DEF ${PROJECT_BINARY_DIR}/zdicom.def)
set(ZDICOM_EXPORTS_DEF ${PROJECT_BINARY_DIR}/zdicom-exports.def)
set(ZDICOM_FLAT_NAMES ${PROJECT_SOURCE_DIR}/api/flat_names.txt)

set_target_properties(zdicom PROPERTIES
  PREFIX ""
  RUNTIME_OUTPUT_DIRECTORY ${ZDICOM_BIN_DIR}
  LINK_DEPENDS ${ZDICOM_FLAT_NAMES})
add_custom_command(TARGET zdicom PRE_LINK
  COMMAND ${PROJECT_SOURCE_DIR}/cmake/windows-exports-def.sh ${CMAKE_NM} ${ZDICOM_FLAT_NAMES}
    ${ZDICOM_DEF} ${zdicom_objects}
  COMMAND_EXPAND_LISTS VERBATIM)
target_link_options(zdicom PRIVATE ${ZDICOM_DEF} -Wl,--kill-at -Wl,--output-def,${ZDICOM_EXPORTS_DEF})
add_custom_command(TARGET zdicom POST_BUILD
  COMMAND ${PROJECT_SOURCE_DIR}/cmake/windows-import-lib.sh ${CMAKE_DLLTOOL} ${ZDICOM_EXPORTS_DEF}
    $<TARGET_FILE_NAME:zdicom> $<TARGET_LINKER_FILE:zdicom>
  VERBATIM)

# The tests link the archive made of the same objects: its classes are
# declared for export, not import.
target_compile_definitions(zdicom_static INTERFACE ZDICOM_BUILDING)

# The runtime DLLs of the compiler and of the third-party libraries.
set(zdicom_runtime_dlls)
foreach(dll libstdc++-6.dll libgcc_s_dw2-1.dll libwinpthread-1.dll zlib1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${path}")
    find_file(path_${dll} ${dll} PATH_SUFFIXES lib bin)
    set(path ${path_${dll}})
  endif()
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "${dll} not found for the Windows build")
  endif()
  list(APPEND zdicom_runtime_dlls ${path})
endforeach()
if(ZDICOM_WINDOWS_DEPS)
  file(GLOB deps_dlls ${ZDICOM_WINDOWS_DEPS}/bin/*.dll)
  list(APPEND zdicom_runtime_dlls ${deps_dlls})
endif()
file(COPY ${zdicom_runtime_dlls} DESTINATION ${ZDICOM_BIN_DIR})
