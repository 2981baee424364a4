# The realm directory, realm presence and notices against the fake backend, through the command
# layer where a command exists.
ql_add_test(realms_test
            SOURCES ${CMAKE_CURRENT_LIST_DIR}/realm_directory_test.cpp
                    ${CMAKE_CURRENT_LIST_DIR}/presence_test.cpp
                    ${CMAKE_CURRENT_LIST_DIR}/notices_test.cpp
                    ${CMAKE_CURRENT_LIST_DIR}/service_health_test.cpp
            LIBS ql_app ql_auth ql_realms ql_logs ql_fake_backend TIMEOUT 180)
