# Installation of the package: the exported targets under the dorvat::
# namespace, the package configuration and version files, and one pkg-config
# file per library.
include(CMakePackageConfigHelpers)

set(DORVAT_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/dorvat)

install(EXPORT dorvatTargets NAMESPACE dorvat:: DESTINATION ${DORVAT_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/dorvatConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/dorvatConfig.cmake
  INSTALL_DESTINATION ${DORVAT_CMAKE_DIR})
# Before 1.0 every minor version may change the interface.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/dorvatConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/dorvatConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/dorvatConfigVersion.cmake
  DESTINATION ${DORVAT_CMAKE_DIR})

# pkg-config: dorvat, dorvat_v9 and dorvat-platform (which both require).
# The prefix is found from the file's own place, so that an installed tree
# can be moved (or installed with --prefix) and still be found.
file(RELATIVE_PATH DORVAT_PC_UP /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" DORVAT_PC_UP "${DORVAT_PC_UP}")
foreach(pc dorvat dorvat_v9 dorvat-platform)
  if(pc STREQUAL "dorvat_v9")
    set(DORVAT_PC_EARLIER 1)
  else()
    set(DORVAT_PC_EARLIER 0)
  endif()
  if(pc STREQUAL "dorvat-platform")
    set(DORVAT_PC_TEMPLATE dorvat-platform.pc.in)
  else()
    set(DORVAT_PC_LIBRARY ${pc})
    set(DORVAT_PC_TEMPLATE dorvat.pc.in)
  endif()
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${DORVAT_PC_TEMPLATE} ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
