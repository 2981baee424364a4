// The server commands through the dispatcher and the production command table.
#include <gtest/gtest.h>

#include <future>

#include "app/dispatcher.hpp"
#include "servers/local_warning.hpp"
#include "servers/model/rules.hpp"
#include "servers/server_views.hpp"
#include "testing/support/test_owners.hpp"
#include "tests/servers/servers_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Outcome = std::expected<json, std::string>;
using namespace ql::servers;

// Sends commands by name with JSON arguments, as a front end would, and turns the replies into
// return values. The files live in the fixture's data folder, so a test can also read or prepare
// them directly through env().
class ServerCommands : public ::testing::Test, public ql::testing::ServersFixture {
 protected:
  // Makes the callback style synchronous: the callback fulfils the promise and get() blocks until
  // it has. The promise is held by a shared_ptr, which keeps the lambda copyable and lets it own
  // the promise for as long as the dispatcher holds it.
  Outcome call(std::string name, json args = json::object()) {
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto future = promise->get_future();
    EXPECT_TRUE(ql::app::dispatch_command(
        owners_.context(), {std::move(name), std::move(args), false,
                            [promise](Outcome o) { promise->set_value(std::move(o)); }}));
    return future.get();
  }
  // For calls that must fail. An unexpected success is recorded as a failure with the reply
  // printed, and the empty string returned then does not match the expected sentence either.
  std::string refusal(std::string name, json args) {
    auto out = call(std::move(name), std::move(args));
    EXPECT_FALSE(out.has_value()) << out->dump();
    return out ? std::string() : out.error();
  }
  // The id of the row named `name`.
  std::string id_of(const json& rows, std::string_view name) {
    for (const auto& row : rows) {
      if (row["name"] == name) return row["id"];
    }
    // An absent name fails the test here but returns an empty id, so the caller carries on.
    ADD_FAILURE() << name;
    return {};
  }
  // Returns the rows of the whole list after the add, not just the new row. A refused add fails
  // the test and gives a null value.
  json add(json server) {
    auto out = call("add_server", {{"server", std::move(server)}});
    EXPECT_TRUE(out.has_value()) << out.error();
    return out.value_or(json());
  }

  // Declared before the owners because members are built in declaration order and the owners take
  // these settings. The test address becomes the official one, which the refusal of the official
  // address relies on.
  const ql::config::Settings settings_ = [] {
    ql::config::Settings settings;
    settings.backend.official_url = ql::testing::kTestOfficialUrl;
    return settings;
  }();
  ql::testing::TestOwners owners_{settings_, folders()};
  // Refers into the owners, so it must stay declared after them. Tests use it to hold the launch
  // lock or pretend that a game is running.
  ql::core::ProcessState& process_ = owners_.owners.core.state();
};

TEST_F(ServerCommands, ANewInstallationListsTheOfficialServerOnly) {
  const auto rows = call("list_servers");
  ASSERT_TRUE(rows) << rows.error();
  // The whole row is compared, so a field added, removed or renamed shows up here. With no install
  // the source is still own, while the folder is null.
  EXPECT_EQ(*rows, json::parse(R"([{"id":"official","kind":"official",
      "name":"Quellmark: The Velmora","backendUrl":"https://api.velmora.example",
      "selected":true,"removable":false,"located":false,"usesOfficialFeed":true,
      "playBlockedReason":null,"folderProblem":null,"folderSource":"own","folder":null,
      "acknowledged":true,"warningRemembered":false}])"));
  EXPECT_FALSE(exists("servers.json"));
}

TEST_F(ServerCommands, RowsShowEachServersFolderAndWarning) {
  const fs::path official_dir = data_dir() / "official";
  fs::create_directories(official_dir);
  const fs::path official_exe = official_dir / "Quellmark-Win64-Shipping.exe";
  std::ofstream(official_exe) << "exe";
  ASSERT_TRUE(ql::install::write_install_config(folders(), official_exe));

  add({{"kind", "velmora_realm"}, {"realmName", "ember-hold"}});
  add({{"kind", "local"}, {"name", "Lan"}, {"backendUrl", "https://lan.example"}});
  add({{"kind", "local"}, {"name", "Wrong"}, {"backendUrl", "https://wrong.example"}});
  // The same request as a positional array, in the order kind, name, backendUrl.
  const json rows = add(json::array({"local", "Twin", "https://twin.example"}));
  // A file with another name, and a folder inside the official one.
  ServerList list = read_server_list(env());
  // The paths are written straight into the saved list to produce rows with a folder problem. The
  // stored list leaves out the official server, so servers[2] is Wrong and appears as row 3, and
  // servers[3] is Twin in row 4.
  list.servers[2].game_exe_path = (data_dir() / "Other.exe").string();
  list.servers[3].game_exe_path = (official_dir / "x" / "Quellmark-Win64-Shipping.exe").string();
  ASSERT_TRUE(save_server_list(data_dir(), list));

  const json now = call("list_servers").value();
  ASSERT_EQ(now.size(), 5u);
  EXPECT_EQ(now[0]["folder"], official_exe.string());
  EXPECT_EQ(now[0]["located"], true);
  EXPECT_EQ(now[0]["gameExePath"], official_exe.string());
  EXPECT_EQ(now[1]["name"], "ember-hold");
  // The realm has no path of its own and shows the official folder, and it needs no warning.
  EXPECT_EQ(now[1]["folderSource"], "official");
  EXPECT_EQ(now[1]["folder"], official_exe.string());
  EXPECT_EQ(now[1]["located"], true);
  EXPECT_EQ(now[1]["acknowledged"], true);
  EXPECT_EQ(now[2]["folderSource"], "none");
  EXPECT_EQ(now[2]["folder"], nullptr);
  EXPECT_EQ(now[2]["located"], false);
  EXPECT_EQ(now[2]["usesOfficialFeed"], false);
  EXPECT_EQ(now[2]["acknowledged"], false);
  // Lan has no folder either, but the reason shown for the blocked play is the warning not yet
  // accepted.
  EXPECT_EQ(now[2]["playBlockedReason"], kPlayBlockedByWarning);
  EXPECT_EQ(now[3]["folderProblem"], kSavedFileNotGame);
  // A refused path is still shown, so the user can see which file the problem is about.
  EXPECT_EQ(now[3]["folder"], (data_dir() / "Other.exe").string());
  EXPECT_EQ(now[4]["folderProblem"], kFolderIsOfficial);
  EXPECT_EQ(now[4]["located"], false);
  EXPECT_EQ(rows.size(), 5u);

  // The warning: remembered, then accepted for this run only.
  const std::string lan = id_of(now, "Lan");
  auto acked = call("acknowledge_local_server", {{"serverId", lan}, {"remember", true}}).value();
  EXPECT_EQ(acked[2]["acknowledged"], true);
  EXPECT_EQ(acked[2]["warningRemembered"], true);
  EXPECT_EQ(acked[2]["playBlockedReason"], nullptr);
  // Accepting again without remember clears the stored choice, but the acceptance for this run
  // stays.
  acked = call("acknowledge_local_server", {{"serverId", lan}, {"remember", false}}).value();
  EXPECT_EQ(acked[2]["acknowledged"], true);
  EXPECT_EQ(acked[2]["warningRemembered"], false);
  // The two refusals differ: a realm is a listed entry of the wrong kind, while the official
  // server is not a stored entry and so is not found.
  EXPECT_EQ(refusal("acknowledge_local_server",
                    {{"serverId", id_of(now, "ember-hold")}, {"remember", true}}),
            "Only a local server has this warning.");
  EXPECT_EQ(refusal("acknowledge_local_server", {{"serverId", "official"}, {"remember", true}}),
            kNotInList);
}

TEST_F(ServerCommands, RefusalsChangeNothing) {
  // One entry is added first, so there is a saved file that the refused calls could have altered.
  const std::string before = [&] {
    add({{"kind", "local"}, {"name", "Home"}, {"backendUrl", "https://home.example"}});
    return read("servers.json");
  }();
  // The address is compared after normalising, so upper case and a trailing slash do not hide that
  // it is the official one.
  EXPECT_EQ(
      refusal(
          "add_server",
          {{"server",
            {{"kind", "local"}, {"name", "Off"}, {"backendUrl", "HTTPS://API.velmora.example/"}}}}),
      kOfficialAddress);
  // The missing scheme is reported before the host is recognised as official.
  EXPECT_EQ(
      refusal("add_server",
              {{"server",
                {{"kind", "local"}, {"name", "Off"}, {"backendUrl", "api.velmora.example"}}}}),
      kAddressNeedsScheme);
  // Names are compared without regard to case, so "home" collides with Home, and the sentence
  // quotes the name as typed. Ids are exact: "Official" below is not found.
  EXPECT_EQ(refusal("add_server",
                    {{"server",
                      {{"kind", "local"}, {"name", "home"}, {"backendUrl", "https://x.example"}}}}),
            name_listed_sentence("home"));
  EXPECT_EQ(refusal("remove_server", {{"serverId", "official"}}), kOfficialNotRemovable);
  EXPECT_EQ(refusal("select_server", {{"serverId", "Official"}}), kNotInList);
  EXPECT_EQ(refusal("use_official_install", {{"serverId", "nope"}}), kNotInList);
  EXPECT_EQ(refusal("set_server_game_exe", {{"serverId", "official"}, {"path", "/nowhere"}}),
            ql::install::kFolderMissing);
  EXPECT_EQ(read("servers.json"), before);
}

TEST_F(ServerCommands, ChangesToTheNextLaunchsGameTryTheLaunchLockAndNeverWait) {
  const json rows = add({{"kind", "local"}, {"name", "Home"}, {"backendUrl", "https://h.example"}});
  const std::string home = id_of(rows, "Home");
  const std::string realm =
      id_of(add({{"kind", "velmora_realm"}, {"realmName", "ember-hold"}}), "ember-hold");

  {
    // A launch being prepared holds the permit: every guarded change is refused at once.
    auto held = process_.launch_lock()->try_acquire();
    ASSERT_TRUE(held);
    // The selected server is the official one, so these calls touch what the launch is about to
    // use. They answer at once; waiting for the permit would hang here, as this test holds it.
    EXPECT_EQ(refusal("select_server", {{"serverId", "official"}}), kLaunchBeingPrepared);
    // The official server can never be removed, and that answer comes before the lock is tried.
    EXPECT_EQ(refusal("remove_server", {{"serverId", "official"}}), kOfficialNotRemovable);
    EXPECT_EQ(refusal("use_official_install", {{"serverId", "official"}}), kLaunchBeingPrepared);
    // Changes to a server that is not selected go through.
    EXPECT_TRUE(call("use_official_install", {{"serverId", realm}}).has_value());
    EXPECT_TRUE(call("list_servers").has_value());
  }
  // The permit came back when held left its scope, and the commands in between did not keep or add
  // one.
  EXPECT_EQ(process_.launch_lock()->available(), 1u);

  ASSERT_TRUE(call("select_server", {{"serverId", realm}}).has_value());
  // A non-zero pid stands for a running game. From here the refusals come from that and not from
  // the lock, which is free.
  process_.launched_game_pid = 4242;
  // Selecting the server that is already selected is refused as well.
  EXPECT_EQ(refusal("select_server", {{"serverId", realm}}), kCloseGameFirst);
  EXPECT_EQ(refusal("remove_server", {{"serverId", realm}}), kCloseGameFirst);
  // The selected realm plays from the official install, so its folder is guarded too.
  EXPECT_EQ(refusal("set_server_game_exe", {{"serverId", "official"}, {"path", "/x"}}),
            kCloseGameFirst);
  // Home is not selected, so the running game does not protect it. The official server and the
  // realm remain, which makes two rows.
  const auto removed = call("remove_server", {{"serverId", home}});
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(removed->size(), 2u);
  EXPECT_EQ(process_.launch_lock()->available(), 1u);
  // Zero means no game is running, so the selected realm can now be removed.
  process_.launched_game_pid = 0;

  const auto after = call("remove_server", {{"serverId", realm}});
  ASSERT_TRUE(after) << after.error();
  ASSERT_EQ(after->size(), 1u);
  // Removing the selected server moves the selection to the official one.
  EXPECT_EQ((*after)[0]["selected"], true);
}

TEST_F(ServerCommands, RemovingALocalServerForgetsItsWarning) {
  const json rows = add({{"kind", "local"}, {"name", "Home"}, {"backendUrl", "https://h.example"}});
  const std::string home = id_of(rows, "Home");
  ASSERT_TRUE(call("acknowledge_local_server", {{"serverId", home}, {"remember", true}}));
  ASSERT_TRUE(call("remove_server", {{"serverId", home}}));
  EXPECT_FALSE(local_server_acknowledged(env(), home));
  const json again =
      add({{"kind", "local"}, {"name", "Home"}, {"backendUrl", "https://h.example"}});
  // The same name and address get a new id, so an acceptance given to the old entry cannot carry
  // over to the new one.
  EXPECT_NE(id_of(again, "Home"), home);
  EXPECT_EQ(again[1]["acknowledged"], false);
}

TEST_F(ServerCommands, SetServerGameExeTakesAFileOrAFolder) {
  const json rows = add({{"kind", "local"}, {"name", "Home"}, {"backendUrl", "https://h.example"}});
  const std::string home = id_of(rows, "Home");
  const fs::path folder = data_dir() / "home-game";
  fs::create_directories(folder / "Tessel" / "Binaries" / "Win64");
  // The executable sits three folders below the path sent, so the command has to find it there and
  // store the full file path.
  const fs::path exe = folder / "Tessel" / "Binaries" / "Win64" / "Quellmark-Win64-Shipping.exe";
  std::ofstream(exe) << "exe";
  const auto set = call("set_server_game_exe", {{"serverId", home}, {"path", folder.string()}});
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ((*set)[1]["folderSource"], "own");
  EXPECT_EQ((*set)[1]["located"], true);
  // The expected path is made canonical because the stored one has links resolved, which matters
  // when the data folder is reached through a link.
  EXPECT_EQ((*set)[1]["gameExePath"], fs::canonical(exe).string());
}

}  // namespace
