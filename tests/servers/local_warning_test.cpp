/*
 * Checks that a local server is refused as a backend target until its warning is accepted, and
 * that acceptance lives in two places: the state of the run and a JSON file of remembered ids. The
 * tests accept a warning, then look at the result through the run's state, the file, or a fresh
 * state over the same folders that plays a later run. Damaged files, a failed save and removed
 * servers are covered too.
 */
#include "servers/local_warning.hpp"

#include <gtest/gtest.h>

#include "tests/servers/servers_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ql::servers;

class LocalWarning : public ::testing::Test, public ql::testing::ServersFixture {
 protected:
  // A local server added and selected; its id.
  std::string add_local(std::string name, std::string url) {
    // EXPECT is used because ASSERT returns without a value, which a helper returning a string
    // cannot do.
    EXPECT_TRUE(
        add_server(env(), {ServerKind::local, std::move(name), std::move(url), std::nullopt}));
    // The new entry stands last in the list, which is how its id is found.
    const std::string id = read_server_list(env()).servers.back().id;
    EXPECT_TRUE(select_server(env(), id));
    return id;
  }
};

TEST_F(LocalWarning, AcceptanceForThisRunOrRemembered) {
  const std::string id = add_local("Home", "https://home.example");
  EXPECT_FALSE(local_server_acknowledged(env(), id));
  EXPECT_EQ(require_local_server_warning(env(), id).error(), kLocalServerWarningFirst);

  // Without remember: accepted for this run, nothing written.
  ASSERT_TRUE(acknowledge_local_server_warning(env(), id, false));
  EXPECT_FALSE(exists("local-server-consent.json"));
  EXPECT_TRUE(local_server_acknowledged(env(), id));
  EXPECT_FALSE(local_server_warning_remembered(env(), id));
  // Acceptance for the run is enough to get the target, though nothing is remembered.
  EXPECT_EQ(require_local_server_warning(env(), id),
            ql::backend::BackendTarget::custom_server(id, "https://home.example"));

  // With remember: written once, in ascending order, and read by a later run.
  ASSERT_TRUE(acknowledge_local_server_warning(env(), "b-other", true));
  // The literal text below puts b-other first, so the id made for the server has to sort after it.
  ASSERT_TRUE(acknowledge_local_server_warning(env(), id, true));
  const auto written = fs::last_write_time(file("local-server-consent.json"));
  const std::string text = read("local-server-consent.json");
  EXPECT_EQ(text, consent_file_text({"b-other", id}));
  EXPECT_EQ(text, "{\n  \"version\": 1,\n  \"remembered\": [\n    \"b-other\",\n    \"" + id +
                      "\"\n  ]\n}");
  ASSERT_TRUE(acknowledge_local_server_warning(env(), id, true));
  EXPECT_EQ(fs::last_write_time(file("local-server-consent.json")), written);

  // A new state holds no acceptance in memory, so a yes here has to come from the file.
  ql::servers::ServersState next_run;
  const ServersEnv later{&folders(), ql::testing::kTestOfficialUrl, &next_run};
  EXPECT_TRUE(local_server_acknowledged(later, id));
  // Accepting without remember withdraws the remembered choice for later runs.
  ASSERT_TRUE(acknowledge_local_server_warning(env(), id, false));
  // The withdrawal takes out this id alone, and the current run stays accepted.
  EXPECT_EQ(load_local_server_consent(data_dir()), RememberedSet{"b-other"});
  EXPECT_TRUE(local_server_acknowledged(env(), id));
  ql::servers::ServersState third_run;
  EXPECT_FALSE(
      local_server_acknowledged({&folders(), ql::testing::kTestOfficialUrl, &third_run}, id));
}

TEST_F(LocalWarning, TheOfficialServerAndRealmsNeedNoWarning) {
  EXPECT_EQ(require_local_server_warning(env(), "official"),
            ql::backend::BackendTarget::official());
  ASSERT_TRUE(add_server(env(), {ServerKind::realm, "R", std::nullopt, "ember-hold"}));
  const std::string id = read_server_list(env()).servers.back().id;
  ASSERT_TRUE(select_server(env(), id));
  // A realm has no address of its own and resolves to the official backend, so there is nothing to
  // warn about.
  EXPECT_EQ(require_local_server_warning(env(), id), ql::backend::BackendTarget::official());
}

TEST_F(LocalWarning, DamagedConsentFilesReadAsEmptyAndAreReplaced) {
  // In turn: cut-off JSON, a repeated key, an array with a third element, a string in place of the
  // list, and a negative version.
  for (const char* damaged : {"{", R"({"remembered":["a"],"remembered":["b"]})", R"([1,["a"],3])",
                              R"({"remembered":"a"})", R"({"version":-1})"}) {
    write("local-server-consent.json", damaged);
    EXPECT_TRUE(load_local_server_consent(data_dir()).empty()) << damaged;
  }
  // The two-element array form is readable; b, a, a comes back as the set of a and b.
  write("local-server-consent.json", R"([1,["b","a","a"]])");
  EXPECT_EQ(load_local_server_consent(data_dir()), (RememberedSet{"a", "b"}));
  write("local-server-consent.json", "{");
  ASSERT_TRUE(acknowledge_local_server_warning(env(), "s-1", true));
  EXPECT_EQ(load_local_server_consent(data_dir()), RememberedSet{"s-1"});
}

TEST_F(LocalWarning, AFailedSaveLeavesTheServerUnaccepted) {
  // A directory at the temporary file's path makes the save fail, and its child keeps a plain
  // remove from clearing it.
  fs::create_directories(file("local-server-consent.json.tmp") / "blocker");
  EXPECT_EQ(acknowledge_local_server_warning(env(), "s-1", true).error(), kConsentSaveFailed);
  // The save comes before the acceptance counts, so a failure leaves the run's state as it was.
  EXPECT_FALSE(local_server_acknowledged(env(), "s-1"));
  // Nothing to save: accepted.
  ASSERT_TRUE(acknowledge_local_server_warning(env(), "s-1", false));
  EXPECT_TRUE(local_server_acknowledged(env(), "s-1"));
}

TEST_F(LocalWarning, ForgettingARemovedServer) {
  const std::string id = add_local("Home", "https://home.example");
  ASSERT_TRUE(acknowledge_local_server_warning(env(), id, true));
  ASSERT_TRUE(acknowledge_local_server_warning(env(), "keep", true));
  // The removed entry is kept because forgetting needs it after it has left the list.
  const auto removed = remove_server(env(), id);
  ASSERT_TRUE(removed);
  EXPECT_EQ(forget_server_state(env(), *removed),
            ql::backend::BackendTarget::custom_server(id, "https://home.example"));
  EXPECT_FALSE(local_server_acknowledged(env(), id));
  EXPECT_EQ(load_local_server_consent(data_dir()), RememberedSet{"keep"});
  // A realm entry has no custom target to give back, hence the empty result.
  const ServerEntry realm{"r",   ServerKind::realm, "R",         std::nullopt,
                          "abc", std::nullopt,      std::nullopt};
  EXPECT_EQ(forget_server_state(env(), realm), std::nullopt);
}

}  // namespace
