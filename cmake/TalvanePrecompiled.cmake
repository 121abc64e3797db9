# Precompiled headers: the standard library, fmt, nlohmann/json, Qt's widget headers and
# DCMTK's data and network headers are parsed by nearly every unit, and in a debug build
# that parse is a fifth to a third of each unit's time.
#
# Each tree builds two of them, once: one for the libraries under src/ and one for the
# tests (the same headers and GoogleTest). Every library and test executable reuses one, so
# no target waits on a header of its own. Reuse needs the same compile flags and the same
# definitions for every macro those headers read, so each carrier takes the usage
# requirements its users share: the platform's libraries, and for the tests GoogleTest too.
# Definitions a single target adds (the package name, a test's source folder, QtTest's
# build folder) are read by none of these headers; -Winvalid-pch, which CMake passes, would
# say so if one were.
#
# Project headers stay out: they change often, and a change to one would rebuild every unit.

set(TALVANE_PCH_HEADERS
  <algorithm> <any> <array> <atomic> <chrono> <condition_variable> <cstdint> <deque>
  <filesystem> <fstream> <functional> <future> <map> <memory> <mutex> <optional> <set>
  <sstream> <stdexcept> <string> <string_view> <thread> <unordered_map> <utility> <variant>
  <vector>
  <fmt/format.h> <nlohmann/json.hpp>
  <QApplication> <QWidget> <QImage> <QPainter> <QPixmap> <QMouseEvent> <QVBoxLayout> <QString>
  <dcmtk/config/osconfig.h> <dcmtk/dcmdata/dctk.h> <dcmtk/dcmnet/dimse.h>)

option(TALVANE_PRECOMPILE_HEADERS "Build with precompiled headers" ON)

# A precompiled header that ccache may cache and reuse: the header is taken with -include,
# and its defines and time macros are left out of the hash (ccache's documented settings
# for precompiled headers).
if(TALVANE_PRECOMPILE_HEADERS AND CCACHE_PROGRAM)
  set(launcher "${CMAKE_COMMAND}" -E env
      "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
      "${CCACHE_PROGRAM}")
  set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
  set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
endif()

# talvane_pch_carrier(<name> [HEADERS <more headers>...] LIBS <usage requirements>...)
#   A target whose only work is to build the shared header with the given requirements.
function(talvane_pch_carrier name)
  cmake_parse_arguments(ARG "" "" "HEADERS;LIBS" ${ARGN})
  if(NOT TALVANE_PRECOMPILE_HEADERS)
    return()
  endif()
  set(source "${PROJECT_BINARY_DIR}/pch/${name}.cpp")
  if(NOT EXISTS "${source}")
    file(WRITE "${source}" "// Builds the shared precompiled header; it holds no code.\n")
  endif()
  add_library(${name} OBJECT "${source}")
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_precompile_headers(${name} PRIVATE ${TALVANE_PCH_HEADERS} ${ARG_HEADERS})
endfunction()

# talvane_use_pch(<target> <carrier>)
function(talvane_use_pch target carrier)
  if(TALVANE_PRECOMPILE_HEADERS AND TARGET ${carrier})
    target_precompile_headers(${target} REUSE_FROM ${carrier})
  endif()
endfunction()
