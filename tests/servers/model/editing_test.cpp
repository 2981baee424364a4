/*
 * Checks the rules for cleaning and editing a server list in memory, and for deciding which game
 * folders servers may share. The edits work on a list passed by the caller, so the tests copy a
 * base list, change it and compare. Refusals are compared as exact sentences, and a refused edit
 * is expected to leave the list as it was. The official server is a reserved id that can be
 * selected but has no entry in the list.
 */
#include "servers/model/editing.hpp"

#include <gtest/gtest.h>

#include "servers/model/rules.hpp"
#include "tests/servers/server_entries.hpp"

namespace {

using namespace ql::servers;

using ql::testing::local_server;
using ql::testing::realm_server;

// List order is kept, so one comparison shows both which entries survived and in what sequence.
std::vector<std::string> ids(const ServerList& list) {
  std::vector<std::string> out;
  for (const auto& e : list.servers) out.push_back(e.id);
  return out;
}

TEST(NormalizeServerList, DropsWhatBreaksARuleAndCleansTheRest) {
  // Dropped here are the second a, the reserved id official, an id with a capital, one of 41
  // characters, an ftp address, a blank name, an entry of the official kind and a malformed realm
  // name. Damage to an optional field costs just that field: r1 loses its bad key and r3 its blank
  // path, and both stay.
  std::vector<ServerEntry> stored = {
      local_server("a", "  Home  ", "HTTPS://Home.Example:443/"),
      local_server("a", "Second a", "https://b.example"),
      local_server("official", "x", "https://c.example"),
      local_server("Upper", "x", "https://c.example"),
      local_server(std::string(41, 'a'), "x", "https://c.example"),
      local_server("bad-url", "x", "ftp://c.example"),
      local_server("no-name", "  ", "https://d.example"),
      {"kind-official", ServerKind::official, "x", std::nullopt, std::nullopt, std::nullopt,
       std::nullopt},
      realm_server("r1", "Realm", "ember-hold", std::nullopt, "bad key"),
      realm_server("r2", "Realm2", "Bad Realm"),
      realm_server("r3", "Realm3", "frost", "   ", std::string(20, 'K')),
  };
  // Index 8 is r1. Fields that belong to the other kind of server are cleared without dropping the
  // entry: the address on this realm, and the realm name and host key on the local server.
  stored[8].backend_url = "https://realm.example";
  stored[0].realm_name = "x";
  stored[0].host_public_key = std::string(20, 'K');
  const ServerList list = normalize_server_list("bad-url", stored);
  EXPECT_EQ(ids(list), (std::vector<std::string>{"a", "r1", "r3"}));
  // The selected entry, bad-url, was dropped, so the selection falls back to the official server.
  EXPECT_EQ(list.selected_id, "official");
  EXPECT_EQ(list.servers[0], local_server("a", "Home", "https://home.example"));
  EXPECT_EQ(list.servers[1], realm_server("r1", "Realm", "ember-hold"));
  EXPECT_EQ(list.servers[2],
            realm_server("r3", "Realm3", "frost", std::nullopt, std::string(20, 'K')));
  EXPECT_EQ(normalize_server_list("r3", stored).selected_id, "r3");
  EXPECT_EQ(normalize_server_list(std::nullopt, stored).selected_id, "official");
}

TEST(NormalizeServerList, KeepsTheFirst32) {
  std::vector<ServerEntry> stored;
  for (int i = 0; i < 40; ++i) {
    stored.push_back(realm_server("r" + std::to_string(i), "n" + std::to_string(i),
                                  "realm-" + std::to_string(i)));
  }
  // Entries r0 to r31 fill the 32 places. The valid r32 is cut off, so selecting it falls back as
  // well.
  const ServerList list = normalize_server_list("r32", stored);
  EXPECT_EQ(list.servers.size(), 32u);
  EXPECT_EQ(list.servers.back().id, "r31");
  EXPECT_EQ(list.selected_id, "official");
}

struct AddCase {
  const char* what;
  NewServer server;
  std::string expected;  // the sentence; empty: added
};

TEST(AddServerEntry, AppliesTheAddRulesInOrder) {
  const ServerList base{"official",
                        {local_server("l1", "Home", "https://home.example:8443"),
                         realm_server("r1", "Ember Hold", "ember-hold")}};
  const std::vector<AddCase> cases = {
      {"no kind", {std::nullopt, "x", std::nullopt, std::nullopt}, std::string(kChooseKind)},
      {"official",
       {ServerKind::official, "x", std::nullopt, std::nullopt},
       std::string(kOfficialNothingToAdd)},
      {"bad realm", {ServerKind::realm, "x", std::nullopt, "EMBER"}, std::string(kRealmNameRule)},
      {"realm with address",
       {ServerKind::realm, "x", "https://a.example", "frost"},
       std::string(kRealmHasNoAddress)},
      {"realm bad name",
       {ServerKind::realm, std::string(41, 'n'), std::nullopt, "frost"},
       std::string(kNameTooLong)},
      {"realm listed",
       {ServerKind::realm, "Other name", std::nullopt, " ember-hold "},
       realm_listed_sentence("ember-hold")},
      {"local bad address",
       {ServerKind::local, "x", "https://", std::nullopt},
       std::string(kAddressNoHost)},
      {"local with realm",
       {ServerKind::local, "x", "https://a.example", "frost"},
       std::string(kLocalHasNoRealmName)},
      {"local without name",
       {ServerKind::local, std::nullopt, "https://a.example", std::nullopt},
       std::string(kNameEmpty)},
      {"local address listed",
       {ServerKind::local, "x", "HTTPS://HOME.example:8443/", "  "},
       std::string(kAddressListed)},
      {"name of the official server",
       {ServerKind::local, " quellmark: the VELMORA ", "https://a.example", std::nullopt},
       name_listed_sentence("quellmark: the VELMORA")},
      {"name of a realm",
       {ServerKind::local, "EMBER HOLD", "https://a.example", std::nullopt},
       name_listed_sentence("EMBER HOLD")},
      {"name in another script's case", {ServerKind::realm, "ÉMBER HÖLD", std::nullopt, "abc"}, ""},
      {"realm named after itself", {ServerKind::realm, "  ", " ", "frost"}, ""},
      {"local", {ServerKind::local, "Lan", "https://[::1]:1", std::nullopt}, ""},
  };
  for (const auto& c : cases) {
    // Each case starts from its own copy, so an entry added by one cannot make the next a
    // duplicate.
    ServerList list = base;
    const auto added = add_server_entry(list, c.server, "s-new");
    if (c.expected.empty()) {
      ASSERT_TRUE(added) << c.what << ": " << added.error();
      // Two entries from the base list plus the new one.
      EXPECT_EQ(list.servers.size(), 3u) << c.what;
      EXPECT_EQ(list.servers.back(), *added) << c.what;
      EXPECT_EQ(added->id, "s-new");
      // Adding a server does not select it.
      EXPECT_EQ(list.selected_id, "official");
    } else {
      ASSERT_FALSE(added) << c.what;
      EXPECT_EQ(added.error(), c.expected) << c.what;
      EXPECT_EQ(list, base) << c.what;
    }
  }
  // A realm with a blank name takes its realm name, so frost fills both fields.
  ServerList named = base;
  ASSERT_TRUE(add_server_entry(named, {ServerKind::realm, " ", std::nullopt, "frost"}, "s-x"));
  EXPECT_EQ(named.servers.back(), realm_server("s-x", "frost", "frost"));
}

TEST(AddServerEntry, AFullListRefusesFirst) {
  ServerList list;
  // The entries go in directly, past the add rules, so they may share one name and realm; here the
  // count is what matters.
  for (int i = 0; i < 32; ++i)
    list.servers.push_back(realm_server("r" + std::to_string(i), "n", "abc"));
  // This input also lacks a kind, which alone would give the sentence asking for one, so the
  // answer shows that the size limit is tested first.
  const auto added =
      add_server_entry(list, {std::nullopt, std::nullopt, std::nullopt, std::nullopt}, "s-x");
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error(), kListFull);
}

TEST(ServerListEditing, RemoveSelectConfirmAndUseOfficial) {
  const ServerList base{"l1",
                        {local_server("l1", "Home", "https://home.example", "/g/h/x.exe"),
                         realm_server("r1", "Ember", "ember-hold", "/g/r/x.exe")}};
  ServerList list = base;
  EXPECT_EQ(remove_server_entry(list, "official").error(), kOfficialNotRemovable);
  // Ids are compared by exact case, so L1 does not find l1.
  EXPECT_EQ(remove_server_entry(list, "L1").error(), kNotInList);
  EXPECT_EQ(list, base);
  // Removal hands back the removed entry. Taking out r1 leaves the selection on l1, while taking
  // out the selected l1 moves it to the official server.
  ASSERT_EQ(remove_server_entry(list, "r1").value(), base.servers[1]);
  EXPECT_EQ(list.selected_id, "l1");
  ASSERT_TRUE(remove_server_entry(list, "l1"));
  EXPECT_EQ(list.selected_id, "official");

  list = base;
  EXPECT_EQ(select_server_entry(list, "Official").error(), kNotInList);
  ASSERT_TRUE(select_server_entry(list, "r1"));
  EXPECT_EQ(list.selected_id, "r1");
  ASSERT_TRUE(select_server_entry(list, "official"));
  EXPECT_EQ(list.selected_id, "official");

  list = base;
  // Both the id and the key are wrong here, and the answer is about the key, so the key is checked
  // before the entry is looked up.
  EXPECT_EQ(confirm_realm_host_key(list, "nope", "short").error(), kHostKeyRefused);
  EXPECT_EQ(confirm_realm_host_key(list, "l1", std::string(16, 'k')).error(), kOnlyRealmHasHost);
  EXPECT_EQ(confirm_realm_host_key(list, "official", std::string(16, 'k')).error(), kNotInList);
  // The leading space is trimmed before the key is stored.
  ASSERT_TRUE(confirm_realm_host_key(list, "r1", " " + std::string(16, 'k')));
  EXPECT_EQ(list.servers[1].host_public_key, std::string(16, 'k'));

  EXPECT_EQ(use_official_install_entry(list, "l1").error(), kOnlyRealmUsesOfficial);
  EXPECT_EQ(use_official_install_entry(list, "official").error(), kNotInList);
  ASSERT_TRUE(use_official_install_entry(list, "r1"));
  // Going back to the official install means clearing the realm's own path, which was set in the
  // base list.
  EXPECT_EQ(list.servers[1].game_exe_path, std::nullopt);
}

TEST(GameFolders, StandardSubFoldersAndCaseCountAsOneFolder) {
  // The file name and the standard Tessel, Binaries and Win64 folders are cut from the end,
  // backslashes separate parts, and letters are lowercased.
  EXPECT_EQ(game_folder_parts(R"(C:\Games\Quellmark\Tessel\Binaries\Win64\Q.exe)"),
            (std::vector<std::string>{"c:", "games", "quellmark"}));
  EXPECT_EQ(game_folder_parts("/games/Ümlaut/Binaries/Win64/Q.exe"),
            (std::vector<std::string>{"games", "ümlaut"}));
  // Dot and dot-dot parts are left out, not resolved, so x stays in the result.
  EXPECT_EQ(game_folder_parts("/games/./x/../Q.exe"), (std::vector<std::string>{"games", "x"}));
  EXPECT_TRUE(game_folder_parts("Q.exe").empty());
  EXPECT_TRUE(game_folder_parts("/Q.exe").empty());

  struct Overlap {
    const char* a;
    const char* b;
    bool overlap;
  };
  // Two folders overlap when the parts of one begin the parts of the other. Whole parts are
  // compared, so quell and quell2 differ although one text begins the other. A bare Q.exe has no
  // parts, and an empty list begins any other.
  for (const auto& c : std::vector<Overlap>{
           {"/g/Quell/Q.exe", "/G/quell/tessel/binaries/win64/Q.exe", true},
           {"/g/quell/Binaries/Win64/Q.exe", "/g/quell/Q.exe", true},
           {"/g/quell/sub/Q.exe", "/g/quell/Q.exe", true},
           {"/g/Q.exe", "/g/quell/Q.exe", true},
           {"/g/quell/Q.exe", "/g/quell2/Q.exe", false},
           {"Q.exe", "/g/quell/Q.exe", true},
       }) {
    // The answer must not depend on which path comes first.
    EXPECT_EQ(game_folders_overlap(c.a, c.b), c.overlap) << c.a << " " << c.b;
    EXPECT_EQ(game_folders_overlap(c.b, c.a), c.overlap) << c.b << " " << c.a;
  }
}

TEST(GameFolders, EachServerKeepsItsOwnFolder) {
  // Once the standard sub-folders are cut, this is the folder /g/official.
  const std::optional<std::string> official = "/g/official/Tessel/Binaries/Win64/Q.exe";
  const ServerList base{
      "official",
      {local_server("l1", "Home", "https://home.example", "/g/home/Q.exe"),
       realm_server("r1", "Ember", "ember-hold", "/g/ember/Q.exe"),
       realm_server("r2", "Frost", "frost"), local_server("l2", "Lan", "https://lan.example")}};
  struct FolderCase {
    const char* what;
    const char* id;
    const char* exe;
    std::string expected;
  };
  // A local server may not sit in, around or on the official folder. A realm may share that
  // folder, but not one held by another entry. From the other side, the official server may use a
  // realm's folder but not a local server's. An entry's own present folder is no conflict, so l1
  // may set its path again.
  const std::vector<FolderCase> cases = {
      {"official for a local server", "l2", "/g/official/Q.exe",
       std::string(kLocalOnOfficialFolder)},
      {"inside the official folder", "l2", "/g/official/sub/Q.exe",
       std::string(kLocalOnOfficialFolder)},
      {"around the official folder", "l2", "/g/Q.exe", std::string(kLocalOnOfficialFolder)},
      {"another local's folder", "l2", "/G/HOME/binaries/win64/Q.exe",
       folder_taken_sentence("Home")},
      {"another realm's folder for a realm", "r2", "/g/ember/Q.exe",
       folder_taken_sentence("Ember")},
      {"the official folder for a realm", "r2", "/g/official/Q.exe", ""},
      {"a realm's folder for the official server", "official", "/g/ember/Q.exe", ""},
      {"a local's folder for the official server", "official", "/g/home/Q.exe",
       folder_taken_sentence("Home")},
      {"its own folder again", "l1", "/g/home/Q.exe", ""},
      {"a new folder", "l2", "/g/lan/Q.exe", ""},
      {"unknown id", "zz", "/g/lan/Q.exe", std::string(kNotInList)},
  };
  for (const auto& c : cases) {
    const auto checked = check_local_game_folder(base, c.id, c.exe, official);
    EXPECT_EQ(checked ? std::string() : checked.error(), c.expected) << c.what;
    ServerList list = base;
    const auto set = set_entry_game_path(list, c.id, c.exe, official);
    // The check accepts the official id, but the setter refuses it in each of these cases, even
    // where the check found no conflict, because the official path is not kept in the list.
    if (std::string_view(c.id) == "official") {
      EXPECT_EQ(set.error(), kOfficialFolderSeparate) << c.what;
    } else if (c.expected.empty()) {
      ASSERT_TRUE(set) << c.what;
      // The path is stored as given; the lowercased parts serve for comparison.
      EXPECT_EQ(std::ranges::find(list.servers, c.id, &ServerEntry::id)->game_exe_path, c.exe);
    } else {
      EXPECT_EQ(set.error(), c.expected) << c.what;
      EXPECT_EQ(list, base) << c.what;
    }
  }
}

}  // namespace
