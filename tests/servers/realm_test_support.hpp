// What the realm tests share: the accounts fixture with the fake backend's realm routes, a
// signed-in official session, and an in-memory server list for the realm directory.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "servers/model/rules.hpp"
#include "servers/realm_directory.hpp"
#include "testing/fake_backend/fake_servers.hpp"
#include "tests/auth/accounts_fixture.hpp"

namespace ql::servers::test {

// The server list as the store would answer: entries by id; a pin goes through the host-key
// rule and answers the list as rows of {id, hostPublicKey}.
class MemoryRealmList final : public RealmServerList {
 public:
  void put(RealmServerEntry entry) {
    std::lock_guard lock(mutex_);
    std::string id = entry.id;
    entries_[id] = std::move(entry);
  }
  std::optional<std::string> pinned(const std::string& id) {
    std::lock_guard lock(mutex_);
    return entries_.at(id).host_public_key;
  }
  std::optional<RealmServerEntry> find_server(std::string_view server_id) override {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(std::string(server_id));
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }
  std::expected<nlohmann::json, std::string> pin_host_key(std::string_view server_id,
                                                          std::string_view key) override {
    auto accepted = check_realm_host_key(key);
    if (!accepted) return std::unexpected(accepted.error());
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(std::string(server_id));
    if (it == entries_.end()) return std::unexpected(std::string(kServerNotListed));
    if (!it->second.is_realm) return std::unexpected(std::string(kNotARealm));
    it->second.host_public_key = *accepted;
    nlohmann::json rows = nlohmann::json::array();
    for (const auto& [id, entry] : entries_) {
      rows.push_back({{"id", id}, {"hostPublicKey", entry.host_public_key.value_or("")}});
    }
    return rows;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, RealmServerEntry> entries_;
};

class RealmFixture : public auth::test::AccountsFixture {
 protected:
  RealmFixture() {
    fake_servers.set_realm(
        {.name = "ember-hall", .display_name = "  Ada of Emberfall ", .host_key = kKeyA});
    fake.add_routes(fake_servers.routes());
    realm_servers = &list;
    list.put({.id = "official", .is_realm = false});
    list.put({.id = "r1", .is_realm = true, .realm_name = "ember-hall"});
  }
  void SetUp() override { seed_signed_in("ada@example.com", "Ada"); }

  // Keys with the characters that need form encoding.
  static constexpr const char* kKeyA = "AAAAC3NzaC1lZDI1NTE5+first/host=";
  static constexpr const char* kKeyB = "BBBBC3NzaC1lZDI1NTE5_second-host";

  ::ql::testing::FakeServers fake_servers;
  MemoryRealmList list;
};

}  // namespace ql::servers::test
