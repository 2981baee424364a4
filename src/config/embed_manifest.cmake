# Turns the built-in game manifest into a C++ source: its bytes, its file name and its SHA-1.
# -DMANIFEST=<file> -DOUTPUT=<.cpp> [-DEXPECTED_SHA1=<40 hex>]
file(SHA1 "${MANIFEST}" digest)
if(EXPECTED_SHA1 AND NOT EXPECTED_SHA1 STREQUAL "")
  string(TOLOWER "${EXPECTED_SHA1}" expected)
  if(NOT expected STREQUAL digest)
    message(FATAL_ERROR "The game manifest ${MANIFEST} has SHA-1 ${digest}, "
                        "but QL_EXPECTED_MANIFEST_SHA1 is ${EXPECTED_SHA1}")
  endif()
  set(digest "${EXPECTED_SHA1}")
endif()
get_filename_component(name "${MANIFEST}" NAME)
file(READ "${MANIFEST}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${name} at build time. Do not edit.
#include \"config/builtin_manifest_data.hpp\"

namespace ql::config {
namespace {
alignas(16) const unsigned char kBytes[${size} + 1] = {
${bytes}0};
}  // namespace

std::span<const std::uint8_t> builtin_manifest_bytes() { return {kBytes, ${size}}; }
std::string_view builtin_manifest_file_name() { return \"${name}\"; }
std::string_view builtin_manifest_sha1_setting() { return \"${digest}\"; }

}  // namespace ql::config
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
