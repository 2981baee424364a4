/*
 * Deletes leftover files from a game folder by first gathering candidate paths, then removing
 * those that are regular files. Candidates are a fixed list of names plus the log files that
 * is_legacy_port_file recognises in the folder's top level. Each outcome goes to the stream, and a
 * failed removal does not stop the rest.
 */
#include "install/legacy_game_files.hpp"

#include <array>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "core/ascii_case.hpp"
#include "core/utf8.hpp"
#include "platform/file.hpp"
#include "platform/folder.hpp"
#include "platform/os_error.hpp"

namespace ql::install {
namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 8> kLegacyGameFiles = {
    "CorvelHalvor.dll", "CorvelHalvor.dll.bak", "CorvelHalvor.dll.new", "HalvorTransport.dll",
    "HalvorTransport.dll.bak", "HalvorTransport.dll.new", ".corvelhalvor-managed-flags.json",
    // The previous launcher's marker of an installed runtime.
    ".corvelhalvor-runtime-version"};

constexpr std::string_view kPortLogPrefix = "corvelhalvor_dll_port";
constexpr std::string_view kPortLogSuffix = ".log";

}  // namespace

bool is_legacy_port_file(std::string_view file_name) {
  if (!core::is_valid_utf8(file_name)) return false;
  const std::string lower = core::ascii_lower(file_name);
  // The shortest match is the 25 characters of "corvelhalvor_dll_port.log"; a name ending in
  // ".log.bak" is not matched.
  return lower.size() >= kPortLogPrefix.size() + kPortLogSuffix.size() &&
         lower.starts_with(kPortLogPrefix) && lower.ends_with(kPortLogSuffix);
}

void remove_legacy_game_files(const fs::path& folder, std::ostream& progress) {
  std::vector<fs::path> candidates;
  for (const auto name : kLegacyGameFiles) candidates.push_back(folder / name);
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // If the folder cannot be listed, the fixed names are still tried below.
  if (!ec) {
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      // Matches are only collected here, so the folder is not changed while it is being iterated.
      if (is_legacy_port_file(it->path().filename().string())) candidates.push_back(it->path());
    }
  }
  for (const auto& candidate : candidates) {
    std::error_code status_ec;
    // Most fixed names are normally missing, so these are passed over without a progress line.
    if (!fs::is_regular_file(candidate, status_ec)) continue;  // missing, or a folder
    if (auto removed = platform::remove_file(candidate)) {
      progress << "[legacy cleanup] removed " << candidate.string() << '\n';
    } else {
      progress << "[legacy cleanup] could not remove " << candidate.string() << ": "
               << removed.error().message() << '\n';
    }
  }
}

void remove_legacy_game_files(const fs::path& folder) {
  remove_legacy_game_files(folder, std::cerr);
}

}  // namespace ql::install
