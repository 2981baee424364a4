# The launcher's version has one source: the project version in the top CMakeLists.txt. The C++
# side reads it from the generated config/version.hpp; the web UI's package files must carry the
# same version, and configuring fails when they do not.
configure_file(${PROJECT_SOURCE_DIR}/src/config/version.hpp.in
               ${PROJECT_BINARY_DIR}/generated/config/version.hpp @ONLY)

foreach(_ql_package_file package.json package-lock.json)
  set(_ql_path ${PROJECT_SOURCE_DIR}/ui/${_ql_package_file})
  if(NOT EXISTS ${_ql_path})
    continue()
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_ql_path})
  file(READ ${_ql_path} _ql_package_text)
  string(JSON _ql_package_version GET "${_ql_package_text}" version)
  if(NOT _ql_package_version STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "ui/${_ql_package_file} has version ${_ql_package_version}; the project "
                        "version is ${PROJECT_VERSION} (change both together)")
  endif()
endforeach()
