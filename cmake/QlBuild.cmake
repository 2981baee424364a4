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

# ql_add_library(name SOURCES ... LIBS ...): one library per unit folder, static unless
# QL_SHARED_LIBS. The dev preset builds them shared: each of its hundred-odd sanitizer test
# programs then holds only its own code, not another copy of every library it links (the dev
# build takes 4.3 GB of disk instead of 11 GB, and links in a fraction of the time).
option(QL_SHARED_LIBS "Build the launcher's own libraries as shared libraries" OFF)
if(QL_SHARED_LIBS)
  set(_ql_library_kind SHARED)
  # A shared library exports its copies of the standard library's templates, and the system
  # libraries loaded after it bind to them: the web view's engine then runs our instrumented
  # shared_ptr release on its own classes, built without type information, where the
  # sanitizer's dynamic type check can only fail. That one check is left out of shared builds.
  # (Hiding inline functions instead splits Asio's per-thread memory recycling between
  # libraries: a block allocated by one library's copy is freed by another's.)
  if("undefined" IN_LIST QL_SANITIZE)
    add_compile_options(-fno-sanitize=vptr)
  endif()
else()
  set(_ql_library_kind STATIC)
endif()
function(ql_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} ${_ql_library_kind} ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC ql_options ${ARG_LIBS})
endfunction()

# Unity builds (QL_UNITY_BUILD=ON): the .cpp files of each target compiled in batches of eight,
# so the large headers they share (JSON, Asio, GoogleTest) are parsed once per batch instead of
# once per file. File-local names must therefore be distinct within a target's folder.
option(QL_UNITY_BUILD "Compile each target's sources in batches (unity build)" OFF)
set(CMAKE_UNITY_BUILD ${QL_UNITY_BUILD})
set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)
if(QL_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # g++ takes the .cpp files a batch includes for headers, and then warns about a type of one
  # that uses a type of that file's anonymous namespace; in a batch both are in one translation
  # unit, as they are in their own file.
  target_compile_options(ql_options INTERFACE -Wno-subobject-linkage)
endif()

# lld links the many large sanitizer test executables several times faster than ld.bfd.
if(NOT CMAKE_CROSSCOMPILING)
  find_program(QL_LLD ld.lld)
  if(QL_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()
