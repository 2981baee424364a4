# cmake -DUI_DIR=<ui folder> -P QlNpmCi.cmake: runs `npm ci` when node_modules is missing or
# older than package-lock.json (npm writes node_modules/.package-lock.json on every install).
set(_marker ${UI_DIR}/node_modules/.package-lock.json)
if(EXISTS ${_marker} AND NOT ${UI_DIR}/package-lock.json IS_NEWER_THAN ${_marker})
  return()
endif()
message(STATUS "web UI: npm ci")
execute_process(COMMAND npm ci --no-audit --no-fund WORKING_DIRECTORY ${UI_DIR}
                RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "npm ci failed in ${UI_DIR}")
endif()
