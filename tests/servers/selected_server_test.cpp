/*
 * Drives the stored server list through its free functions, with a data folder, an environment and
 * process state taken from ServersFixture. Tests add, select, remove or set a path, then read
 * servers.json back both as a parsed list and as raw text, so a change in memory that never
 * reached the disk shows up. Others write a bad file, or put a folder where a file belongs, and
 * check what is kept. The last tests resolve the list together with the install config into a game
 * executable and a backend target.
 */
#include "servers/selected_server.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <random>
#include <thread>

#include "servers/model/rules.hpp"
#include "tests/servers/server_entries.hpp"
#include "tests/servers/servers_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ql::servers;
using ql::testing::local_server;
using ql::testing::realm_server;

NewServer new_local(std::string name, std::string url) {
  return {ServerKind::local, std::move(name), std::move(url), std::nullopt};
}

class ServerStore : public ::testing::Test, public ql::testing::ServersFixture {};

// A missing file and the default list are the same state to a reader, so a call that leaves the
// list at its default must not create the file.
TEST_F(ServerStore, NoFileIsTheDefaultListAndTheFirstChangeWritesIt) {
  EXPECT_EQ(read_server_list(env()), ServerList{});
  // The official server is already selected in the default list, so this succeeds with nothing to
  // save.
  ASSERT_TRUE(select_server(env(), "official"));
  EXPECT_FALSE(exists("servers.json"));

  ASSERT_TRUE(add_server(env(), new_local("Home", "https://home.example")));
  const ServerList list = read_server_list(env());
  ASSERT_EQ(list.servers.size(), 1u);
  EXPECT_TRUE(list.servers[0].id.starts_with("s-"));
  // The first comparison ties the file to the serializer. The literal after it pins the format
  // itself, which would otherwise change unnoticed along with servers_file_text. The id is spliced
  // in because it is generated anew on each run.
  EXPECT_EQ(read("servers.json"), servers_file_text(list));
  EXPECT_EQ(read("servers.json"),
            "{\n  \"version\": 1,\n  \"selectedId\": \"official\",\n  \"servers\": [\n    {\n"
            "      \"id\": \"" +
                list.servers[0].id +
                "\",\n      \"kind\": \"local\",\n"
                "      \"name\": \"Home\",\n      \"backendUrl\": \"https://home.example\"\n    }\n"
                "  ]\n}");
  // The temporary file must be gone once a save has finished.
  EXPECT_FALSE(exists("servers.json.tmp"));
}

TEST_F(ServerStore, ADamagedFileIsSetAsideOnlyByTheFirstChangeThatAltersTheList) {
  // An earlier backup is already in place, so the test also shows that setting a file aside
  // replaces the old backup.
  write("servers.json.bad", "older");
  write("servers.json", "{not json");
  EXPECT_EQ(read_server_list(env()), ServerList{});
  // Damage is a flag on a successful parse, not an error; a file that cannot be read at all gives
  // an error instead.
  ASSERT_TRUE(parse_servers_file(data_dir())->damaged);
  // Selecting the official server changes nothing: the damaged file stays.
  ASSERT_TRUE(select_server(env(), "official"));
  EXPECT_EQ(read("servers.json"), "{not json");
  // A refused change writes nothing either.
  EXPECT_EQ(remove_server(env(), "s-x").error(), kNotInList);
  EXPECT_EQ(read("servers.json"), "{not json");

  ASSERT_TRUE(add_server(env(), new_local("Home", "https://home.example")));
  // The backup now holds the damaged text and not "older", and the new list starts from the
  // default with just the added entry.
  EXPECT_EQ(read("servers.json.bad"), "{not json");
  const ServerList list = read_server_list(env());
  ASSERT_EQ(list.servers.size(), 1u);
  EXPECT_EQ(list.servers[0].name, "Home");
}

TEST_F(ServerStore, ADamagedFileThatCannotBeSetAsideIsKept) {
  write("servers.json", "[[[");
  // A folder with something in it cannot be replaced by renaming a file over it, so the backup
  // step fails. The add must then stop before it saves, or the only copy of the damaged text would
  // be lost.
  fs::create_directories(file("servers.json.bad") / "blocker");
  EXPECT_EQ(add_server(env(), new_local("Home", "https://home.example")).error(),
            kServersDamagedNotSetAside);
  EXPECT_EQ(read("servers.json"), "[[[");
}

TEST_F(ServerStore, AFileThatCannotBeReadRefusesChanges) {
  // A folder under the file's name exists but cannot be read as a file. Readers fall back to the
  // default list, while changes are refused: saving a change made on that fallback would drop the
  // entries nobody could read.
  fs::create_directories(file("servers.json"));
  EXPECT_EQ(parse_servers_file(data_dir()).error(), kServersReadFailed);
  EXPECT_EQ(read_server_list(env()), ServerList{});
  EXPECT_EQ(add_server(env(), new_local("Home", "https://home.example")).error(),
            kServersReadFailed);
}

TEST_F(ServerStore, ASaveThatCannotBeWrittenChangesNothing) {
  ASSERT_TRUE(add_server(env(), new_local("Home", "https://home.example")));
  const std::string before = read("servers.json");
  // A folder in the temporary file's place cannot be replaced by a file.
  fs::create_directories(file("servers.json.tmp") / "blocker");
  // The second add fails at the temporary file, before servers.json is touched, so the first entry
  // survives byte for byte.
  EXPECT_EQ(add_server(env(), new_local("Lan", "https://lan.example")).error(), kServersSaveFailed);
  EXPECT_EQ(read("servers.json"), before);
}

TEST_F(ServerStore, EntriesDroppedOnLoadLeaveTheFileAtTheNextSave) {
  write("servers.json", R"({"selectedId":"r1","servers":[
      {"id":"r1","kind":"velmora_realm","name":"Ember","realmName":"ember-hold"},
      {"id":"BAD","kind":"local","name":"x","backendUrl":"https://x.example"},
      {"id":"l1","kind":"local","name":"Home","backendUrl":"HTTPS://HOME.example:443"}]})");
  const ServerList list = read_server_list(env());
  EXPECT_EQ(list.selected_id, "r1");
  ASSERT_EQ(list.servers.size(), 2u);
  EXPECT_EQ(list.servers[1].backend_url, "https://home.example");
  ASSERT_TRUE(select_server(env(), "l1"));
  // The expected text is the loaded list with only the selection changed, so the save must carry
  // neither the dropped entry nor the old spelling of the address.
  EXPECT_EQ(read("servers.json"), servers_file_text({"l1", list.servers}));
}

// An add reads the list, changes it and writes it back. If two adds overlapped, the later save
// would erase the earlier entry. Four threads with six adds each must leave 4 * 6 = 24 entries;
// names and addresses differ, so no add is refused as a duplicate.
TEST_F(ServerStore, ConcurrentChangesAreNeverLost) {
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 6; ++i) {
        const std::string n = std::to_string(t) + "-" + std::to_string(i);
        ASSERT_TRUE(add_server(env(), new_local("S " + n, "https://s" + n + ".example")));
      }
    });
  }
  // Destroying a jthread joins it, so the adds are finished before the list is counted.
  threads.clear();
  EXPECT_EQ(read_server_list(env()).servers.size(), 24u);
}

TEST_F(ServerStore, NewIdsDifferAndAvoidListedOnes) {
  ServerList list;
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = new_server_id(state(), list);
    ASSERT_EQ(id.size(), 14u);
    EXPECT_TRUE(is_valid_stored_id(id)) << id;
    EXPECT_TRUE(seen.insert(id).second) << id;
    // The growing list goes back into the next call, as the generator has to avoid ids already
    // listed. It stays in memory and is never saved, so it may grow past the 32 entries a loaded
    // file keeps.
    list.servers.push_back(local_server(id, id, "https://x.example"));
  }
  // The counter moves once per generated id, 200 in all.
  EXPECT_EQ(state().server_id_counter.load(), 200u);
}

// Saves are atomic: a process killed at any moment of a save leaves the old or the new list.
TEST_F(ServerStore, ASaveKilledAtAnyMomentLeavesTheOldOrTheNewList) {
  // Builds 32 entries whose ids, names and paths depend on the tag, so a file mixing two saves
  // equals neither list. The long names and paths add about 8 KB, which gives a kill more chance
  // to land inside a write.
  auto make = [](char tag) {
    ServerList list;
    for (int i = 0; i < 32; ++i) {
      list.servers.push_back(realm_server(std::string(1, tag) + std::to_string(i),
                                          std::string(40, tag), "realm-" + std::to_string(i),
                                          "/games/" + std::string(200, tag) + "/Q.exe"));
    }
    return list;
  };
  const ServerList a = make('a');
  const ServerList b = make('b');
  // The list must exist before the first round, since a child may be killed before it completes
  // any save.
  ASSERT_TRUE(save_server_list(data_dir(), a));
  // The fixed seed repeats the same sequence of delays on each run.
  std::mt19937 random(12345);
  for (int round = 0; round < 30; ++round) {
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      // The child never leaves this loop, so it cannot return into the test runner; only the kill
      // ends it. It writes b first, then a, and so on.
      for (unsigned i = 0;; ++i) (void)save_server_list(data_dir(), i % 2 ? a : b);
    }
    // Waits from 0 to 19999 microseconds, so the kills fall at different points of a save.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    ::kill(child, SIGKILL);
    // Waiting for the child makes sure it has ended before the file is read, and leaves no zombie
    // behind.
    int status = 0;
    ::waitpid(child, &status, 0);
    const auto parsed = parse_servers_file(data_dir());
    ASSERT_TRUE(parsed) << "round " << round;
    EXPECT_FALSE(parsed->damaged) << "round " << round;
    EXPECT_TRUE(parsed->list == a || parsed->list == b) << "round " << round;
  }
}

// Bad files: each completes, and keeps what the rules let it keep.
TEST_F(ServerStore, HostileFilesAreRepairedOrSetAsideWithoutLosingValidEntries) {
  std::string many = R"({"selectedId":"r5","servers":[)";
  for (int i = 0; i < 100000; ++i) {
    if (i > 0) many += ',';
    many += R"({"id":"r)" + std::to_string(i) + R"(","kind":"velmora_realm","name":"n)" +
            std::to_string(i) + R"(","realmName":"realm-)" + std::to_string(i) + R"("})";
  }
  many += "]}";
  write("servers.json", many);
  ServerList list = read_server_list(env());
  // The first 32 entries in file order are kept, r0 to r31. The selected r5 is among them, so the
  // selection holds.
  EXPECT_EQ(list.servers.size(), 32u);
  EXPECT_EQ(list.selected_id, "r5");
  EXPECT_EQ(list.servers.back().id, "r31");

  // A 50 MB name: the entry breaks the name rule and is dropped; its neighbours stay.
  std::string huge = R"({"servers":[{"id":"a","kind":"local","name":")" +
                     std::string(50u << 20, 'x') +
                     R"(","backendUrl":"https://a.example"},
                     {"id":"b","kind":"local","name":"B","backendUrl":"https://b.example"}]})";
  write("servers.json", huge);
  huge.clear();
  list = read_server_list(env());
  ASSERT_EQ(list.servers.size(), 1u);
  EXPECT_EQ(list.servers[0].id, "b");

  // Each text condemns the whole file: no content, a root that is not an object, a name of the
  // wrong type, a repeated key, a byte order mark, and text after the end. A well-typed value that
  // breaks a rule costs only its own entry, as above.
  for (const char* damaged :
       {"", "null", "[1,2,3,4]", R"({"servers":[{"id":"a","kind":"local","name":1}]})",
        R"({"selectedId":"a","selectedId":"b"})", "\xEF\xBB\xBF{}", "{\"servers\":[]} x"}) {
    write("servers.json", damaged);
    const auto parsed = parse_servers_file(data_dir());
    ASSERT_TRUE(parsed) << damaged;
    EXPECT_TRUE(parsed->damaged) << damaged;
    EXPECT_EQ(parsed->list, ServerList{}) << damaged;
  }
}

TEST_F(ServerStore, ResolvesEachKindsGameExecutable) {
  // The official install has its executable below Tessel/Binaries/Win64, so /games/official counts
  // as its folder.
  const fs::path official = "/games/official/Tessel/Binaries/Win64/Quellmark-Win64-Shipping.exe";
  // One entry for each outcome. r1 has no path and borrows the official game, while l1 has none
  // and gets nothing. r2 shows that the file name is matched without regard to case. l2 names
  // another file, and l3 lies inside the official folder.
  const ServerList list{
      "official",
      {realm_server("r1", "Plain", "plain"),
       realm_server("r2", "Own", "own", "/games/official/quellmark-win64-shipping.EXE"),
       local_server("l1", "None", "https://none.example"),
       local_server("l2", "Wrong", "https://wrong.example", "/games/lan/Other.exe"),
       local_server("l3", "Official", "https://off.example",
                    "/games/official/Binaries/Win64/Quellmark-Win64-Shipping.exe"),
       local_server("l4", "Own", "https://own.example",
                    "/games/lan/Quellmark-Win64-Shipping.exe")}};
  // A saved path that is refused still has source own, with a problem and no executable; source
  // none means that no path was saved.
  struct Expect {
    const char* id;
    std::optional<fs::path> game_exe;
    std::optional<std::string_view> problem;
    FolderSource source;
  };
  for (const auto& e : std::vector<Expect>{
           {"official", official, std::nullopt, FolderSource::own},
           {"r1", official, std::nullopt, FolderSource::official},
           {"r2", "/games/official/quellmark-win64-shipping.EXE", std::nullopt, FolderSource::own},
           {"l1", std::nullopt, std::nullopt, FolderSource::none},
           {"l2", std::nullopt, kSavedFileNotGame, FolderSource::own},
           {"l3", std::nullopt, kFolderIsOfficial, FolderSource::own},
           {"l4", "/games/lan/Quellmark-Win64-Shipping.exe", std::nullopt, FolderSource::own},
       }) {
    const auto resolved =
        resolve_server_game_path(list, official, e.id, ql::testing::kTestOfficialUrl);
    ASSERT_TRUE(resolved) << e.id;
    EXPECT_EQ(resolved->entry.id, e.id);
    EXPECT_EQ(resolved->game_exe, e.game_exe) << e.id;
    EXPECT_EQ(resolved->folder_problem, e.problem) << e.id;
    EXPECT_EQ(resolved->folder_source, e.source) << e.id;
  }
  EXPECT_EQ(resolve_server_game_path(list, official, "nope", "").error(), kNotInList);
  // Without an official install a realm has no game to borrow, which is not reported as a folder
  // problem.
  const auto without = resolve_server_game_path(list, std::nullopt, "r1", "");
  EXPECT_EQ(without->game_exe, std::nullopt);
  EXPECT_EQ(without->folder_problem, std::nullopt);
  // The official entry carries install.json's path as its gameExePath.
  EXPECT_EQ(resolve_server_game_path(list, official, std::nullopt, "")->entry.game_exe_path,
            official.string());
}

TEST_F(ServerStore, SelectionForTheRestOfTheLauncher) {
  EXPECT_EQ(selected_server_or_official(env()).entry.id, "official");
  const fs::path exe = "/g/o/Quellmark-Win64-Shipping.exe";
  ASSERT_TRUE(ql::install::write_install_config(folders(), exe));
  EXPECT_EQ(selected_game_exe_path(env()), exe);

  ASSERT_TRUE(add_server(env(), new_local("Home", "https://home.example")));
  const std::string id = read_server_list(env()).servers[0].id;
  // With no expected id the current selection is loaded. Adding Home did not select it, so this is
  // still the official server.
  EXPECT_EQ(load_selected_server(env(), std::nullopt), ql::backend::BackendTarget::official());
  // The second argument is the id the caller believes is selected; a mismatch is an error, so the
  // caller cannot go on with another server's backend.
  EXPECT_EQ(load_selected_server(env(), id).error(), kSelectedServerChanged);
  ASSERT_TRUE(select_server(env(), id));
  EXPECT_EQ(load_selected_server(env(), id),
            ql::backend::BackendTarget::custom_server(id, "https://home.example"));
  EXPECT_EQ(load_selected_server(env(), "official").error(), kSelectedServerChanged);
  const auto selected = selected_server_or_official(env());
  EXPECT_EQ(selected.entry.id, id);
  // A local server without a folder does not fall back to the official game, even though one is
  // configured here.
  EXPECT_EQ(selected.folder_source, FolderSource::none);
  EXPECT_EQ(selected_game_exe_path(env()), std::nullopt);

  // A selection naming no entry is the official server.
  write("servers.json", R"({"selectedId":"gone","servers":[]})");
  EXPECT_EQ(server_list_snapshot(env()).selected_id, "official");
  EXPECT_EQ(selected_game_exe_path(env()), exe);
  // An unknown data folder: the official server without a game.
  ql::testing::FixedFolders nowhere{std::nullopt, std::nullopt};
  // With no data folder there is no list to read, yet the call still returns an entry and not an
  // error.
  const auto fallback =
      selected_server_or_official({&nowhere, ql::testing::kTestOfficialUrl, nullptr});
  EXPECT_EQ(fallback.entry.id, "official");
  EXPECT_EQ(fallback.game_exe, std::nullopt);
}

TEST_F(ServerStore, GamePathsGoToTheirStore) {
  const fs::path official = "/g/official/Quellmark-Win64-Shipping.exe";
  ASSERT_TRUE(add_server(env(), new_local("Home", "https://home.example")));
  const std::string id = read_server_list(env()).servers[0].id;
  // The official path goes to the install config, while a local server's path goes into its entry
  // in servers.json.
  ASSERT_TRUE(set_server_game_path(env(), "official", official));
  EXPECT_EQ(ql::install::read_install_config(folders()), official);
  const std::string list_text = read("servers.json");
  // The path is one level below /g/official, so being inside the official folder is enough for a
  // refusal.
  EXPECT_EQ(set_server_game_path(env(), id, "/g/official/sub/Quellmark-Win64-Shipping.exe").error(),
            kLocalOnOfficialFolder);
  ASSERT_TRUE(set_server_game_path(env(), id, "/g/home/Quellmark-Win64-Shipping.exe"));
  EXPECT_EQ(read_server_list(env()).servers[0].game_exe_path,
            "/g/home/Quellmark-Win64-Shipping.exe");
  // The check works in both directions: the official server cannot take the folder Home already
  // uses. The stored official path stays as it was.
  EXPECT_EQ(set_server_game_path(env(), "official", "/g/home/Binaries/Win64/Q.exe").error(),
            folder_taken_sentence("Home"));
  EXPECT_EQ(ql::install::read_install_config(folders()), official);
  // The earlier text was read after the official path was set, so the difference comes from Home's
  // path.
  EXPECT_NE(read("servers.json"), list_text);
}

}  // namespace
