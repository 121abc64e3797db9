# talvane_library(<name> [DEPS <targets>...])
#   One static library per top-level folder of src/: every .cpp below src/<name>/ belongs
#   to it, so adding a file needs no change here. Includes are rooted at src/.
function(talvane_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/${name}/*.cpp")
  if(NOT sources)
    # A folder without code yet still passes its dependencies on, so the targets
    # above it link the same way before and after it gains code.
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  talvane_use_pch(${name} talvane_pch)
  talvane_embed_sql(${name})
endfunction()

# talvane_embed_sql(<name>)
#   Every .sql file below src/<name>/ is compiled into the library: "<dir>/<Stem>.sql"
#   becomes the header "<dir>/<Stem>.sql.h" (included like a source header) holding the
#   text as TalWinRT::EmbeddedSql::<Stem>, a std::string_view. The header is written when
#   CMake configures, and editing the .sql file makes the next build configure again.
function(talvane_embed_sql name)
  file(GLOB_RECURSE sql_files CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/${name}/*.sql")
  if(NOT sql_files)
    return()
  endif()
  set(generated_root "${PROJECT_BINARY_DIR}/generated/src")
  foreach(sql_file IN LISTS sql_files)
    file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}/src" "${sql_file}")
    get_filename_component(stem "${sql_file}" NAME_WE)
    file(READ "${sql_file}" TALVANE_SQL_TEXT)
    string(FIND "${TALVANE_SQL_TEXT}" ")sql\"" closing)
    if(NOT closing EQUAL -1)
      message(FATAL_ERROR "${relative} contains the raw string's closing sequence )sql\"")
    endif()
    set(TALVANE_SQL_NAME "${stem}")
    set(TALVANE_SQL_SOURCE "${relative}")
    file(CONFIGURE OUTPUT "${generated_root}/${relative}.h" @ONLY CONTENT [=[
// Generated from src/@TALVANE_SQL_SOURCE@ by talvane_embed_sql; edit the .sql file.
#pragma once

#include <string_view>

namespace TalWinRT::EmbeddedSql {

inline constexpr std::string_view @TALVANE_SQL_NAME@ = R"sql(@TALVANE_SQL_TEXT@)sql";

} // namespace TalWinRT::EmbeddedSql
]=])
    set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${sql_file}")
  endforeach()
  target_include_directories(${name} PUBLIC "${generated_root}")
endfunction()

# The test properties that point a sanitizer at the project's suppressions, for every test
# that runs our code: the unit tests and the built application alike.
function(talvane_sanitizer_environment out)
  set(environment)
  if(TALVANE_SANITIZE STREQUAL "thread")
    # Added to whatever TSAN_OPTIONS the caller set, so a run by hand suppresses the same.
    set(environment ENVIRONMENT_MODIFICATION
        "TSAN_OPTIONS=string_append: suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp")
  elseif(TALVANE_SANITIZE STREQUAL "address")
    set(environment ENVIRONMENT_MODIFICATION
        "LSAN_OPTIONS=string_append: suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp")
  endif()
  set(${out} ${environment} PARENT_SCOPE)
endfunction()

# talvane_test(<name> DIRS <dirs below tests/>... LIBS <targets>...)
#   One test executable per group; each GoogleTest case becomes its own CTest test so
#   ctest can run them in parallel.
function(talvane_test name)
  cmake_parse_arguments(ARG "" "" "DIRS;LIBS;LABELS" ${ARGN})
  set(sources)
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/${dir}/*.cpp")
    list(APPEND sources ${found})
  endforeach()
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} testkit GTest::gmock GTest::gtest_main)
  talvane_use_pch(${name} talvane_test_pch)
  # Test tables name only the fields a case sets and leave the rest to their defaults, in
  # designated and in positional form; GCC 12 warns for every field left out, even with a
  # default of its own (GCC bug 96868 for designated initializers). The libraries keep the
  # warning.
  target_compile_options(${name} PRIVATE -Wno-missing-field-initializers)
  set(labels ${ARG_LABELS})
  if(NOT labels)
    set(labels ${name})
  endif()
  talvane_sanitizer_environment(environment)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${labels}" TIMEOUT 300 ${environment})
endfunction()
