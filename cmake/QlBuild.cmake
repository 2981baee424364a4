# Compiler warnings, sanitizers and helpers shared by every target.
add_library(ql_options INTERFACE)
target_compile_options(ql_options INTERFACE -Wall -Wextra -Wpedantic -Werror
                                            -Wnon-virtual-dtor -Wimplicit-fallthrough)
# g++ 12 reports -Wrestrict for std::string operations it has inlined at -O2 and above, where no
# overlap can happen (a known false positive of that compiler).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(ql_options INTERFACE -Wno-restrict)
endif()
target_include_directories(ql_options INTERFACE ${PROJECT_SOURCE_DIR}/src
                                                ${PROJECT_BINARY_DIR}/generated)

if(QL_SANITIZE)
  string(REPLACE ";" "," _ql_san "${QL_SANITIZE}")
  add_compile_options(-fsanitize=${_ql_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_ql_san})
  if("thread" IN_LIST QL_SANITIZE)
    # Asio's atomic fences are not understood by ThreadSanitizer; g++ warns about each one.
    add_compile_options(-Wno-tsan)
  endif()
endif()

# ql_add_library(name SOURCES ... LIBS ...): one static library per unit folder.
function(ql_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC ql_options ${ARG_LIBS})
endfunction()
