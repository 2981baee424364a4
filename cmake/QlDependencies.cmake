# Every outside library the launcher links, as an imported target. All come from Debian 12
# packages installed by scripts/bootstrap.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(fmt REQUIRED)

pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)

# Standalone Asio: header-only, without the deprecated interfaces.
add_library(ql_asio INTERFACE)
target_compile_definitions(ql_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(ql_asio INTERFACE Threads::Threads)

# Howard Hinnant's date: header-only (date::parse for RFC 3339).
add_library(ql_date INTERFACE)
target_compile_definitions(ql_date INTERFACE ONLY_C_LOCALE=1 USE_OS_TZDB=1)
