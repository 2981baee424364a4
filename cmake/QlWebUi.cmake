# The web UI's build, driven by the CMake build: `npm ci` when node_modules is missing or stale,
# then `npm run build` into the build folder. Sets QL_UI_DIST (the built folder) and
# QL_UI_STAMP (a file that changes with every UI build). Without QL_BUILD_UI a placeholder page
# stands in.
set(_ui ${PROJECT_SOURCE_DIR}/ui)
if(QL_BUILD_UI)
  find_program(QL_NPM npm REQUIRED)
  set(QL_UI_DIST ${PROJECT_BINARY_DIR}/ui/dist)
  set(QL_UI_STAMP ${PROJECT_BINARY_DIR}/ui/build.stamp)
  file(GLOB_RECURSE _ui_inputs CONFIGURE_DEPENDS ${_ui}/src/* ${_ui}/public/*)
  list(APPEND _ui_inputs ${_ui}/index.html ${_ui}/package.json ${_ui}/package-lock.json
       ${_ui}/vite.config.ts ${_ui}/tsconfig.json)
  add_custom_command(
    OUTPUT ${QL_UI_STAMP}
    COMMAND ${CMAKE_COMMAND} -DUI_DIR=${_ui} -P ${PROJECT_SOURCE_DIR}/cmake/QlNpmCi.cmake
    COMMAND ${QL_NPM} run build --silent -- --outDir ${QL_UI_DIST} --emptyOutDir --logLevel warn
    COMMAND ${CMAKE_COMMAND} -E touch ${QL_UI_STAMP}
    DEPENDS ${_ui_inputs} ${PROJECT_SOURCE_DIR}/cmake/QlNpmCi.cmake
    WORKING_DIRECTORY ${_ui}
    COMMENT "Building the web UI"
    VERBATIM)
else()
  set(QL_UI_DIST ${PROJECT_SOURCE_DIR}/cmake/ui-placeholder)
  set(QL_UI_STAMP ${PROJECT_SOURCE_DIR}/cmake/ui-placeholder/index.html)
endif()
