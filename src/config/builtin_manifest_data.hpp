// The built-in copy of the supported build's game manifest, embedded at build time from the
// QL_GAME_MANIFEST setting (or a generated sample build when none is configured).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace ql::config {

std::span<const std::uint8_t> builtin_manifest_bytes();
// The published file name of the manifest (the configured file's name).
std::string_view builtin_manifest_file_name();
// The expected SHA-1 setting: QL_EXPECTED_MANIFEST_SHA1 as configured, else the embedded
// manifest's SHA-1 (the build fails when a configured value does not match the file).
std::string_view builtin_manifest_sha1_setting();

}  // namespace ql::config
