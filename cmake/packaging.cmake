# Installing the program and, on Linux, its Debian package (cpack -G DEB in
# the build tree). The Windows installer and zip are made by
# packaging/windows/package.sh from the build tree.
#   in: NOTICES (the third-party notices, the package's copyright file)
include(GNUInstallDirs)
install(TARGETS orvane-gui RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(NOT WIN32)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/orvane-gui.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/orvane-gui.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  install(FILES ${NOTICES} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/orvane-gui RENAME copyright)

  # Debian package of the Linux build: cpack -G DEB (in the build tree).
  # Installing needs only the program, not every test and benchmark.
  set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME orvane-gui)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_VENDOR "Orvane Control")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Orvane控制面板: desktop control panel for the Orvane device agent")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Orvane Control")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  include(CPack)
endif()
