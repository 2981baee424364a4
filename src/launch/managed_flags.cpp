/*
 * Reconciles the flag files in the game folder with the wanted feature ids and keeps a JSON list
 * of the ones created here. A sync reads the list, creates or removes flag files, and writes the
 * list back only if something changed. The list decides what may be removed, so an unreadable one
 * means that existing flags are left alone.
 */
#include "launch/managed_flags.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/sentence_template.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file.hpp"
#include "platform/file_facts.hpp"
#include "platform/folder.hpp"
#include "platform/os_error.hpp"

namespace ql::launch {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kEnableFlagFailed = "Couldn't enable {file}: {error}";
constexpr std::string_view kDisableFlagFailed = "Couldn't disable {file}: {error}";

struct ManagedFeature {
  std::string_view id;
  std::string_view flag_file;
};
// Only features in this table have an effect; sync_managed_flags passes over an unknown id without
// an error.
constexpr std::array<ManagedFeature, 1> kFeatures = {
    {{"diagnostics.verbose", "VERBOSE_DIAG.flag"}}};

bool something_at(const fs::path& path) {
  return platform::file_facts(path, platform::Links::described).has_value();
}

std::optional<platform::OsError> create_empty_file(const fs::path& path) {
  auto file = platform::File::create_or_empty_no_follow(path);
  if (!file) return file.error();
  return std::nullopt;
}

// Writes the set through a temporary file renamed over the old one, so a failure never leaves
// a half-written list.
std::optional<platform::OsError> write_managed_set(const fs::path& folder,
                                                   const std::set<std::string>& names) {
  const std::string text = managed_set_text(names);
  auto written = platform::replace_file(folder / kManagedFlagsFile, text);
  if (!written) return written.error();
  return std::nullopt;
}

}  // namespace

std::set<std::string> read_managed_set(const fs::path& game_folder) {
  std::ifstream file(game_folder / kManagedFlagsFile, std::ios::binary);
  if (!file) return {};
  const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  // A read that breaks off counts as no list, so a partial text is never parsed.
  if (file.bad()) return {};
  return parse_managed_set(text);
}

std::string managed_set_text(const std::set<std::string>& names) {
  return nlohmann::json(names).dump();
}

std::set<std::string> parse_managed_set(std::string_view text) {
  // The JSON reader would skip a byte-order mark; the file allows only JSON white space.
  if (text.starts_with("\xEF\xBB\xBF")) return {};
  // With exceptions switched off, invalid JSON gives a discarded value, which is not an array and
  // so ends in the empty set.
  const auto value = nlohmann::json::parse(text, nullptr, false);
  if (!value.is_array()) return {};
  std::set<std::string> names;
  for (const auto& item : value) {
    // One item of another type rejects the whole list; duplicate names simply merge in the set.
    if (!item.is_string()) return {};
    names.insert(item.get<std::string>());
  }
  return names;
}

std::expected<void, std::string> sync_managed_flags(const fs::path& game_folder,
                                                    const std::vector<std::string>& feature_ids) {
  std::set<std::string> managed = read_managed_set(game_folder);
  bool changed = false;
  std::vector<ManagedFeature> created;
  std::vector<ManagedFeature> released;
  for (const auto& feature : kFeatures) {
    const fs::path flag = game_folder / feature.flag_file;
    const std::string name(feature.flag_file);
    if (std::ranges::find(feature_ids, feature.id) != feature_ids.end()) {
      // The name is not added to the managed set here, so a flag that someone else placed survives
      // when the feature is later switched off.
      if (something_at(flag)) continue;  // present: left as it is, managed or not
      if (auto error = create_empty_file(flag)) {
        return std::unexpected("Couldn't enable " + name + ": " + error->message());
      }
      managed.insert(name);
      created.push_back(feature);
      // The erase is also the ownership test: it returns 0 for a flag that is not in the list, and
      // that file is then not touched. If the file is already gone, only the list is updated.
      changed = true;
    } else if (managed.erase(name) > 0) {
      if (something_at(flag)) {
        if (auto removed = platform::remove_file(flag); !removed) {
          return std::unexpected("Couldn't disable " + name + ": " + removed.error().message());
        }
      }
      released.push_back(feature);
      changed = true;
    }
  }
  // Without a change the list is not written, so a folder that never had a managed flag gets no
  // list file.
  if (!changed) return {};
  // Files change before the list does. If the write fails after a removal, the old list still
  // names the flag, and the next sync finds the name, sees no file and tries to write the list
  // again.
  if (auto error = write_managed_set(game_folder, managed)) {
    // A flag the launcher could not record would never be removed by it again: take it back.
    for (const auto& feature : created)
      (void)platform::remove_file(game_folder / feature.flag_file);
    if (!created.empty()) {
      return std::unexpected(core::fill_sentence(
          kEnableFlagFailed, {{"file", created.front().flag_file}, {"error", error->message()}}));
    }
    // Nothing was created but something changed, so released holds at least one entry and front()
    // is valid.
    return std::unexpected(core::fill_sentence(
        kDisableFlagFailed, {{"file", released.front().flag_file}, {"error", error->message()}}));
  }
  return {};
}

}  // namespace ql::launch
