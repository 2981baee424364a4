// What a downloaded runtime file must pass before it is written next to the game: its size and
// target build, its SHA-256, and its Ed25519 signature by the runtime update key over all of
// its bytes; and the rules for extra file names and download addresses. Each refusal is the
// sentence the player sees.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "runtime/runtime_manifest.hpp"

namespace ql::runtime {

inline constexpr char kMainRuntimeFileName[] = "Velmora.dll";
inline constexpr std::uint64_t kRuntimeFileSizeLimit = 209715200;
inline constexpr std::size_t kMaxExtraFileNameBytes = 96;

// The feed's address of `channel` ("dev", "beta" or "stable", byte for byte) under the official
// backend's base address, or "Invalid runtime update channel.".
[[nodiscard]] std::expected<std::string, std::string> runtime_manifest_url(
    std::string_view official_url, std::string_view channel);

// SHA-256 of `bytes` as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::span<const std::uint8_t> bytes);
// A digest text matches: same length and equal under ASCII case folding.
bool digest_matches(std::string_view actual_lower_hex, std::string_view expected);

[[nodiscard]] std::expected<void, std::string> verify_runtime_manifest(
    const RuntimeManifest& manifest, std::span<const std::uint8_t> bytes,
    std::string_view public_key_base64);
[[nodiscard]] std::expected<void, std::string> verify_extra_file(
    const ExtraFile& extra, std::span<const std::uint8_t> bytes,
    std::string_view public_key_base64);

// 1 to 96 bytes of ASCII letters, digits, "-", "." and "_", without "..", not ".", and not the
// main file's name in any letter case.
bool check_extra_file_name(std::string_view name);

// An absolute https address on the same host and effective port as `official_url`; path,
// query, user information and fragment are not examined.
bool is_approved_runtime_url(std::string_view url, std::string_view official_url);

}  // namespace ql::runtime
