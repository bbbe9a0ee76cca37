# What `cmake --install` puts into a prefix, and the Debian package CPack makes of the
# same: the two shared libraries (SONAME and version links), the public headers of both
# in one folder (the stack's headers include the companion library's by bare name), a
# pkg-config file for each library, a CMake package with imported targets, and qv_host.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QV_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/qv_upnp_dlna_stack)
set(QV_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/qv_upnp_dlna_stack)
set(QV_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

set_target_properties(qv_upnp_dlna_stack qv_net_tools PROPERTIES
  VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
# Installed files find the companion library wherever the prefix lies.
set_target_properties(qv_upnp_dlna_stack PROPERTIES INSTALL_RPATH "$ORIGIN")
set_target_properties(qv_host PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")

install(TARGETS qv_net_tools qv_upnp_dlna_stack LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS qv_host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY include/ nettools/include/ DESTINATION ${QV_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")
install(FILES ${QV_GENERATED_INCLUDE}/UpnpStackVersion.h DESTINATION ${QV_INSTALL_INCLUDEDIR})

# pkg-config files that hold no absolute path: the prefix is found from where the file
# lies, so the same files serve a temporary prefix and the package's /usr.
file(RELATIVE_PATH QV_PC_PREFIX_FROM_PCFILEDIR /prefix/${QV_INSTALL_PKGCONFIGDIR} /prefix)
string(REGEX REPLACE "/$" "" QV_PC_PREFIX_FROM_PCFILEDIR "${QV_PC_PREFIX_FROM_PCFILEDIR}")
foreach(library qv_net_tools qv_upnp_dlna_stack)
  configure_file(cmake/${library}.pc.in ${PROJECT_BINARY_DIR}/${library}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${library}.pc DESTINATION ${QV_INSTALL_PKGCONFIGDIR})
endforeach()

# The CMake package: the file names of the libraries come from the targets themselves.
configure_package_config_file(cmake/qv_upnp_dlna_stackConfig.cmake.in
  ${PROJECT_BINARY_DIR}/qv_upnp_dlna_stackConfig.cmake.in.gen
  INSTALL_DESTINATION ${QV_INSTALL_CMAKEDIR}
  PATH_VARS CMAKE_INSTALL_LIBDIR QV_INSTALL_INCLUDEDIR)
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/qv_upnp_dlna_stackConfig.cmake
  INPUT ${PROJECT_BINARY_DIR}/qv_upnp_dlna_stackConfig.cmake.in.gen)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/qv_upnp_dlna_stackConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/qv_upnp_dlna_stackConfig.cmake
  ${PROJECT_BINARY_DIR}/qv_upnp_dlna_stackConfigVersion.cmake
  DESTINATION ${QV_INSTALL_CMAKEDIR})

# The Debian package: everything above under /usr. Its dependencies are read from the
# binaries (libsqlite3-0, libxml2 and the C and C++ runtimes), and it registers its
# libraries with ldconfig.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qv-upnp-dlna-stack)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Quorvan)
set(CPACK_PACKAGE_CONTACT "Quorvan UPnP/DLNA stack developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "UPnP/DLNA networking stack: libraries, headers and host program")
set(CPACK_PACKAGE_DESCRIPTION
  "The Quorvan UPnP/DLNA stack and its companion networking library as shared libraries, their public headers, pkg-config files and CMake package, and the qv_host program (a root device or a media renderer).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
include(CPack)
