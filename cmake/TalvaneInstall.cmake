# What `cmake --install` puts under the prefix, and the Debian package CPack makes of it:
#   bin/talvane                      the program (its install() is in src/app)
#   share/talvane/                   layouts and assets, found from bin/ as ../share/talvane
#   share/applications/              the desktop entry
#   share/icons/hicolor/scalable/apps/talvane.svg
#   share/metainfo/                  the AppStream metadata
include(GNUInstallDirs)

set(TALVANE_APP_ID "com.corlane.Talvane")
set(TALVANE_PACKAGING_DIR "${PROJECT_SOURCE_DIR}/packaging")
if(TALVANE_BETA)
  set(TALVANE_DISPLAY_NAME "Talvane Beta")
else()
  set(TALVANE_DISPLAY_NAME "Talvane")
endif()
# The desktop entry names the program by its full installed path, which is known only once
# `cmake --install --prefix` (or CPack's /usr) has chosen the prefix: a launcher does not have
# the prefix's bin on its PATH.
set(TALVANE_EXEC "@TALVANE_EXEC@")
configure_file("${TALVANE_PACKAGING_DIR}/${TALVANE_APP_ID}.desktop.in"
               "${PROJECT_BINARY_DIR}/packaging/${TALVANE_APP_ID}.desktop.in" @ONLY)
configure_file("${TALVANE_PACKAGING_DIR}/${TALVANE_APP_ID}.metainfo.xml.in"
               "${PROJECT_BINARY_DIR}/packaging/${TALVANE_APP_ID}.metainfo.xml" @ONLY)

install(DIRECTORY "${PROJECT_SOURCE_DIR}/resources/" DESTINATION "${CMAKE_INSTALL_DATADIR}/talvane"
        COMPONENT application)
install(CODE "set(TALVANE_DESKTOP_TEMPLATE \"${PROJECT_BINARY_DIR}/packaging/${TALVANE_APP_ID}.desktop.in\")
set(TALVANE_INSTALL_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
set(TALVANE_INSTALL_DATADIR \"${CMAKE_INSTALL_DATADIR}\")
include(\"${PROJECT_SOURCE_DIR}/cmake/TalvaneInstallDesktopEntry.cmake\")"
        COMPONENT application)
install(FILES "${TALVANE_PACKAGING_DIR}/talvane.svg"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps" COMPONENT application)
install(FILES "${PROJECT_BINARY_DIR}/packaging/${TALVANE_APP_ID}.metainfo.xml"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo" COMPONENT application)
install(FILES "${PROJECT_SOURCE_DIR}/config/deployment.example.json"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/talvane" COMPONENT application)

# The Debian package: the same tree under /usr; the shared libraries the program links
# become its dependencies (dpkg-shlibdeps).
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "talvane")
set(CPACK_PACKAGE_VENDOR "Corlane")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Eye-care image capture for the Corlane cloud, with a local DICOM hub")
set(CPACK_PACKAGE_CONTACT "Corlane support <support@corlane.example.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_COMPONENTS_ALL application)
set(CPACK_DEB_COMPONENT_INSTALL OFF)
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_SECTION "science")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt needs fonts to lay out text; GStreamer's V4L2 source serves the camera dialog.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core, gstreamer1.0-plugins-good")
include(CPack)
