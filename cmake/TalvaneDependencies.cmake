# Every library here is a Debian 12 package installed by scripts/setup-deps.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(pugixml REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(TIFF REQUIRED)
find_package(PNG REQUIRED)
find_package(DCMTK REQUIRED CONFIG)
find_package(ZLIB REQUIRED)
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets PrintSupport Multimedia MultimediaWidgets)
pkg_check_modules(POPPLER_QT6 REQUIRED IMPORTED_TARGET poppler-qt6)
pkg_check_modules(OPENJPEG REQUIRED IMPORTED_TARGET libopenjp2)
# The credential locker keeps secrets in the desktop keyring through the Secret Service.
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
# A running window that a later start activates answers the launcher's startup
# notification on X11 itself; the toolkit does so only for the first start.
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
if(TALVANE_BUILD_TESTS)
  find_package(GTest REQUIRED)
  # Debian builds cpp-httplib as a shared library; its compile definitions (TLS, zlib,
  # brotli) must match the library's, so take them from pkg-config.
  pkg_check_modules(CPP_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()
if(TALVANE_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
