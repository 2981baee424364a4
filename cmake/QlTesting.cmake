# ql_add_test(name SOURCES ... LIBS ... [LABELS ...] [ENV ...]): one GoogleTest executable,
# its cases discovered into CTest. Every test runs with HOME and the XDG folders pointed at
# a fresh temporary folder (see testing/test_env.hpp), never at the developer's own.
include(GoogleTest)
if(NOT TARGET GTest::gtest_main)
  if(CMAKE_CROSSCOMPILING)
    # googletest's own build defines the GTest:: aliases.
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  else()
    find_package(GTest REQUIRED)
  endif()
endif()

function(ql_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT;RESOURCE_LOCK" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ql_options ql_test_env ${ARG_LIBS} GTest::gmock
                                        GTest::gtest_main)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(_props TIMEOUT ${ARG_TIMEOUT})
  if(ARG_LABELS)
    list(APPEND _props LABELS "${ARG_LABELS}")
  endif()
  if(ARG_ENV)
    list(APPEND _props ENVIRONMENT "${ARG_ENV}")
  endif()
  if(ARG_RESOURCE_LOCK)
    list(APPEND _props RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ${_props})
endfunction()

# Shared by every test executable: temporary folders and the isolated HOME (an object library,
# so the isolating static object is always linked in).
add_library(ql_test_env OBJECT ${PROJECT_SOURCE_DIR}/testing/support/test_env.cpp
                               ${PROJECT_SOURCE_DIR}/testing/support/temp_dir.cpp)
target_include_directories(ql_test_env PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(ql_test_env PUBLIC ql_options)
