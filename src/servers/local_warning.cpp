/*
 * Keeps accepted local servers in two places: a set in memory for this run and a JSON file for
 * remembered choices. A server counts as accepted when either holds its id, and the gate in front
 * of a selected server relies on that. Changes to the file load it, alter the set and save it
 * while holding the consent file lock, so that two changes do not overwrite each other. Where both
 * locks are needed, the file lock is taken before the set's.
 */
#include "servers/local_warning.hpp"

#include <array>
#include <fstream>
#include <sstream>

#include "core/record_reader.hpp"
#include "install/install_config.hpp"
#include "platform/atomic_file.hpp"
#include "servers/model/rules.hpp"
#include "servers/selected_server.hpp"

namespace ql::servers {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 2> kLocalConsentKeys{"version", "remembered"};

std::optional<RememberedSet> read_consent(const core::Json& value) {
  // As an object, or as the array [version, remembered]; values left out take their defaults.
  core::RecordReader r(value, {.positional = {.keys = kLocalConsentKeys}});
  (void)r.optional_u32("version");
  RememberedSet ids;
  if (const core::Json* remembered = r.optional_array("remembered")) {
    for (const auto& id : *remembered) {
      // A single id that is not a string discards the whole file's choices, not just that entry.
      if (!id.is_string()) return std::nullopt;
      ids.insert(id.get<std::string>());
    }
  }
  if (!r.ok()) return std::nullopt;
  return ids;
}

bool in_run(const ServersEnv& env, std::string_view id) {
  if (env.state == nullptr) return false;
  auto set = env.state->acknowledged_servers.lock();
  return set->contains(id);
}

}  // namespace

RememberedSet load_local_server_consent(const fs::path& data_dir) {
  std::ifstream in(data_dir / kConsentFileName, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  auto ids = core::read_strict(text.view(), read_consent);
  return ids ? *std::move(ids) : RememberedSet{};
}

std::string consent_file_text(const RememberedSet& remembered) {
  nlohmann::ordered_json out;
  out["version"] = 1;
  // Set explicitly so that an empty set is written as [] instead of leaving the key out. The
  // ordered JSON keeps "version" first, and the set gives the ids in sorted order.
  out["remembered"] = nlohmann::ordered_json::array();
  for (const auto& id : remembered) out["remembered"].push_back(id);
  return out.dump(2);
}

std::expected<void, std::string> save_local_server_consent(const fs::path& data_dir,
                                                           const RememberedSet& remembered) {
  std::string text;
  // dump throws when an id is not valid UTF-8; that becomes an error result here, before the file
  // is touched.
  try {
    text = consent_file_text(remembered);
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(std::string(kConsentEncodeFailed));
  }
  if (!platform::replace_file(data_dir / kConsentFileName, text, ".tmp")) {
    return std::unexpected(std::string(kConsentSaveFailed));
  }
  return {};
}

// An acceptance from this run counts even when the data directory cannot be found.
bool local_server_acknowledged(const ServersEnv& env, std::string_view id) {
  auto dir = install::app_data_dir(*env.folders);
  if (in_run(env, id)) return true;
  return dir && load_local_server_consent(*dir).contains(id);
}

// Looks at the file alone: a server accepted for this run only is not remembered.
bool local_server_warning_remembered(const ServersEnv& env, std::string_view id) {
  auto dir = install::app_data_dir(*env.folders);
  return dir && load_local_server_consent(*dir).contains(id);
}

std::expected<void, std::string> acknowledge_local_server_warning(const ServersEnv& env,
                                                                  std::string_view id,
                                                                  bool remember) {
  if (env.state == nullptr) return std::unexpected(std::string(kConsentSaveFailed));
  auto dir = install::app_data_dir(*env.folders);
  if (!dir) return std::unexpected(std::move(dir.error()));
  std::lock_guard file_lock(env.state->consent_file_lock);
  RememberedSet remembered = load_local_server_consent(*dir);
  // Accepting without `remember` also withdraws an earlier remembered choice. `changed` is false
  // when the file already agrees, which saves a write.
  const bool changed =
      remember ? remembered.emplace(id).second : remembered.erase(std::string(id)) > 0;
  if (changed) {
    if (auto saved = save_local_server_consent(*dir, remembered); !saved) return saved;
  }
  // Comes after the save, so a failed save returns its error without marking the server as
  // accepted in this run.
  env.state->acknowledged_servers.lock()->emplace(id);
  return {};
}

std::expected<backend::BackendTarget, std::string> require_local_server_warning(
    const ServersEnv& env, std::optional<std::string_view> expected_id) {
  auto target = load_selected_server(env, expected_id);
  // The lookup uses server_key(), so an acceptance counts only if it was recorded under that same
  // text. An error from loading the selection skips this test and is returned as it is.
  if (target && !target->is_official() && !local_server_acknowledged(env, target->server_key())) {
    return std::unexpected(std::string(kLocalServerWarningFirst));
  }
  return target;
}

std::optional<backend::BackendTarget> forget_server_state(const ServersEnv& env,
                                                          const ServerEntry& removed) {
  auto forget_in_run = [&] {
    if (env.state != nullptr) env.state->acknowledged_servers.lock()->erase(removed.id);
  };
  auto dir = install::app_data_dir(*env.folders);
  if (!dir || env.state == nullptr) {
    forget_in_run();
  } else {
    // Both removals happen under the file lock, so an acceptance made at the same time lands
    // wholly before or wholly after them.
    std::lock_guard file_lock(env.state->consent_file_lock);
    forget_in_run();
    RememberedSet remembered = load_local_server_consent(*dir);
    if (remembered.erase(removed.id) > 0) (void)save_local_server_consent(*dir, remembered);
  }
  auto target = validate_server_entry(removed, env.official_url);
  // Two layers are tested: the validation must succeed and must also yield a target.
  if (target && *target) return **target;
  return std::nullopt;
}

}  // namespace ql::servers
