# The web UI's build, driven by the CMake build: `npm ci` when node_modules is missing or stale,
# then `npm run build` into the build folder. Sets QL_UI_DIST (the built folder) and
# QL_UI_STAMP (a file that changes with every UI build). Without QL_BUILD_UI a placeholder page
# stands in. With QL_UI_PREBUILT (a folder `npm run build` already filled, as scripts/test does
# once per run) that folder is embedded as it is and npm is not run again.
set(_ui ${PROJECT_SOURCE_DIR}/ui)
set(QL_UI_PREBUILT "" CACHE PATH
    "A web UI build folder to embed as it is (empty: the CMake build runs npm itself)")
if(QL_BUILD_UI AND QL_UI_PREBUILT)
  if(NOT EXISTS ${QL_UI_PREBUILT}/index.html)
    message(FATAL_ERROR "QL_UI_PREBUILT=${QL_UI_PREBUILT} holds no index.html")
  endif()
  set(QL_UI_DIST ${QL_UI_PREBUILT})
  # The build rewrites index.html every time, so it is the stamp as well.
  set(QL_UI_STAMP ${QL_UI_PREBUILT}/index.html)
elseif(QL_BUILD_UI)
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
