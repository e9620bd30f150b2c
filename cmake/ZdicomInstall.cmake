include(CMakePackageConfigHelpers)

install(TARGETS zdicom EXPORT zdicomTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY include/zdicom DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_BINARY_DIR}/include/zdicom/version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zdicom)
if(TARGET zdicom_tool)
  # The installed tool finds the library beside its own folder, wherever the
  # prefix lies and whether or not the loader's cache knows it.
  file(RELATIVE_PATH ZDICOM_BIN_TO_LIB "${CMAKE_INSTALL_FULL_BINDIR}" "${CMAKE_INSTALL_FULL_LIBDIR}")
  set_target_properties(zdicom_tool PROPERTIES INSTALL_RPATH "$ORIGIN/${ZDICOM_BIN_TO_LIB}")
  install(TARGETS zdicom_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

set(ZDICOM_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zdicom)
install(EXPORT zdicomTargets NAMESPACE zdicom:: DESTINATION ${ZDICOM_CMAKE_DIR})
configure_package_config_file(cmake/zdicomConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/zdicomConfig.cmake INSTALL_DESTINATION ${ZDICOM_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/zdicomConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zdicomConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/zdicomConfigVersion.cmake DESTINATION ${ZDICOM_CMAKE_DIR})

# The .pc file finds its prefix from its own place, so an installed tree
# can be moved (and installed with --prefix) without breaking it.
file(RELATIVE_PATH ZDICOM_PC_TO_PREFIX "${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig" "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "/$" "" ZDICOM_PC_TO_PREFIX "${ZDICOM_PC_TO_PREFIX}")
configure_file(cmake/zdicom.pc.in ${CMAKE_CURRENT_BINARY_DIR}/zdicom.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zdicom.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
