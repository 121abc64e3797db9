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
  target_compile_definitions(${name} PRIVATE
    TALVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TALVANE_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set(labels ${ARG_LABELS})
  if(NOT labels)
    set(labels ${name})
  endif()
  set(environment)
  if(TALVANE_SANITIZE STREQUAL "thread")
    # Added to whatever TSAN_OPTIONS the caller set, so a run by hand suppresses the same.
    set(environment ENVIRONMENT_MODIFICATION
        "TSAN_OPTIONS=string_append: suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp")
  elseif(TALVANE_SANITIZE STREQUAL "address")
    set(environment ENVIRONMENT_MODIFICATION
        "LSAN_OPTIONS=string_append: suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${labels}" TIMEOUT 300 ${environment})
endfunction()
