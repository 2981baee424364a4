# The realm directory and host-key trust, realm presence and the launcher notices: requests to
# the official backend whatever server is selected.
ql_add_library(ql_realms
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/notices_text.cpp ${CMAKE_CURRENT_LIST_DIR}/notices.cpp
          ${CMAKE_CURRENT_LIST_DIR}/realm_backend.cpp
          ${CMAKE_CURRENT_LIST_DIR}/realm_directory.cpp ${CMAKE_CURRENT_LIST_DIR}/realm_server_list.cpp
          ${CMAKE_CURRENT_LIST_DIR}/presence.cpp
  LIBS ql_servers ql_backend ql_core fmt::fmt)
