# ql_add_test(name SOURCES ... LIBS ... [LABELS ...] [ENV ...] [TIMEOUT s] [RESOURCE_LOCK r]
#             [OWN_PROCESS Suite.Case ...]): one GoogleTest executable and its CTest tests.
#
# The whole program is one CTest test of the same name, its cases in a random order
# (--gtest_shuffle: the seed is printed first, `--gtest_random_seed=<seed>` repeats the order).
# A case that needs a process of its own (a death test, a real signal, a real second instance)
# is named under OWN_PROCESS: it becomes a CTest test of its own, named after the case, and the
# program's test leaves it out.
#
# LABELS: `unit` unless given; a program linked against the fake backend or CDN is
# `integration`. TIMEOUT is the time one case may take (120 s unless given); the program's test
# may take several times that.
#
# Every test runs with HOME and the XDG folders pointed at a fresh temporary folder of its own
# process (see testing/support/test_env.cpp), never at the developer's own.
if(NOT TARGET GTest::gtest_main)
  if(CMAKE_CROSSCOMPILING)
    # googletest's own build defines the GTest:: aliases.
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  else()
    find_package(GTest REQUIRED)
  endif()
endif()

function(ql_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT;RESOURCE_LOCK" "SOURCES;LIBS;LABELS;ENV;OWN_PROCESS"
                        ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ql_options ql_test_env ${ARG_LIBS} GTest::gmock
                                        GTest::gtest_main)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
    foreach(_fake ql_fake_backend ql_fake_cdn)
      if(_fake IN_LIST ARG_LIBS)
        set(ARG_LABELS integration)
      endif()
    endforeach()
  endif()
  set(_props LABELS "${ARG_LABELS}")
  if(ARG_ENV)
    list(APPEND _props ENVIRONMENT "${ARG_ENV}")
  endif()
  if(ARG_RESOURCE_LOCK)
    list(APPEND _props RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  # The target's name as the command: CTest runs its file, under the cross-compiling emulator
  # (wine) where there is one.
  set(_run ${name})

  set(_rest "")
  if(ARG_OWN_PROCESS)
    foreach(_case ${ARG_OWN_PROCESS})
      add_test(NAME ${_case} COMMAND ${_run} --gtest_filter=${_case})
      # Exactly the one case ran and passed: a name that no longer matches fails.
      set_tests_properties(${_case} PROPERTIES ${_props} TIMEOUT ${ARG_TIMEOUT}
                           PASS_REGULAR_EXPRESSION "\\[  PASSED  \\] 1 test\\.")
    endforeach()
    list(JOIN ARG_OWN_PROCESS ":" _own)
    set(_rest --gtest_filter=-${_own})
  endif()
  math(EXPR _program_timeout "${ARG_TIMEOUT} * 5")
  if(_program_timeout LESS 900)
    set(_program_timeout 900)
  endif()
  add_test(NAME ${name} COMMAND ${_run} --gtest_shuffle ${_rest})
  set_tests_properties(${name} PROPERTIES ${_props} TIMEOUT ${_program_timeout})
endfunction()

# Shared by every test executable: temporary folders and the isolated HOME (an object library,
# so the isolating static object is always linked in).
add_library(ql_test_env OBJECT ${PROJECT_SOURCE_DIR}/testing/support/test_env.cpp
                               ${PROJECT_SOURCE_DIR}/testing/support/temp_dir.cpp)
target_include_directories(ql_test_env PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(ql_test_env PUBLIC ql_options)
