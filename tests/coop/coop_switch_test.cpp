/*
 * Checks when co-op is on, using real files in a temporary game folder and fake transport
 * libraries. The callbacks handed to the switch read the fixture's fields when they are called, so
 * a test steers the next decision by changing a field first. `decide_coop_switch` is tested on its
 * own for the rules and their order. `CoopSwitch` is then tested for what it adds: log lines,
 * reuse of a decision over time, and a Play's decision kept apart from the control loop's. The
 * last test takes a Play's decision on to the loading of the transport module.
 */
#include "coop/coop_switch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "coop/transport_module.hpp"
#include "testing/support/temp_dir.hpp"
#include "testing/support/test_clock.hpp"
#include "tests/coop/transport_test_files.hpp"

namespace ql::coop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The build has to define this macro as the folder that holds the v2 and v3 fake libraries.
const fs::path kSwitchFakeTransportDir = QL_FAKE_TRANSPORT_DIR;

using test::transport_file_bytes;
using test::transport_sha256;

// A file that does not exist gives an empty list, since the stream fails to open and the loop
// never runs. A log that was never written therefore compares as having no lines.
std::vector<std::string> switch_log_lines(const fs::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A game folder with the co-op files a signed manifest lists, the switch over them, and the
// launcher session's and a Play's log folders.
class CoopSwitchTest : public ::testing::Test {
 protected:
  // The files have to be in place before the manifest entries are made, because each entry takes
  // its size and digest from the file on disk.
  CoopSwitchTest() {
    fs::create_directories(game_);
    fs::create_directories(session_logs_);
    fs::create_directories(play_logs_);
    fs::copy_file(kSwitchFakeTransportDir / "ql_fake_transport_v2.so",
                  game_ / "VelmoraTransport.dll");
    put("admission.pub", "admission key");
    put("InternalServer.exe", "internal server");
    put("winmm.dll", "udp proxy");
    // On disk but left out of the manifest list below; a later test adds its entry to give the
    // transport a runtime of its own.
    put("TransportRuntime.dll", "transport runtime");
    for (const auto& [name, role] : std::vector<std::pair<std::string, std::string>>{
             {"VelmoraTransport.dll", "TRANSPORT_MODULE"},
             {"admission.pub", "ADMISSION_KEY"},
             {"InternalServer.exe", "INTERNAL_SERVER"},
             {"winmm.dll", "UDP_PROXY"}}) {
      payload_.artifacts.push_back(artifact_of(name, role));
    }
  }

  void put(const std::string& name, const std::string& bytes) {
    // Replaces earlier contents. The temporary stream closes at the end of the statement, so the
    // bytes are on disk before anything hashes the file.
    std::ofstream(game_ / name, std::ios::binary) << bytes;
  }
  // Describes the file as it is now. Writing to the file afterwards leaves the entry out of date,
  // which is how a test brings about a failed verification.
  runtime::ZodudArtifact artifact_of(const std::string& name, const std::string& role) {
    const std::string bytes = transport_file_bytes(game_ / name);
    return runtime::ZodudArtifact{.name = name,
                                  .role = role,
                                  .size = bytes.size(),
                                  .sha256 = transport_sha256(bytes),
                                  .required = true};
  }

  // The callbacks hold `this`, so they see later changes to the fields and must not be used after
  // the fixture is gone.
  CoopDecisionInputs inputs() {
    return CoopDecisionInputs{
        .selected_server_is_local = [this] { return local_server_; },
        .local_app_data = [this] { return local_app_data_; },
        .signed_manifest = [this](std::string_view, std::string_view)
            -> std::expected<runtime::ZodudPayload, std::string> {
          ++manifest_requests_;
          // A failure that is set wins over the payload, so a test need not clear the payload to
          // make the manifest unavailable.
          if (manifest_failure_) return std::unexpected(*manifest_failure_);
          return payload_;
        },
        .places = {.launcher_executable = [] { return std::optional<fs::path>(); },
                   .game_executable = [this] { return std::optional(game_ / "Quellmark.exe"); },
                   .hash = [](const fs::path& path) -> std::expected<std::string, std::string> {
                     return transport_sha256(transport_file_bytes(path));
                   }}};
  }

  CoopSwitch make_switch() {
    return CoopSwitch(CoopSwitchEnv{
        .inputs = inputs(),
        .clock = &clock_,
        .session_log_folder = [this] { return std::optional(session_logs_); },
        .append_log = append_,
        .official_policy = [this]() -> std::expected<OfficialCoopPolicy, std::string> {
          // Counts the control loop's requests, which shows whether a decision was made afresh or
          // reused.
          ++policy_requests_;
          return OfficialCoopPolicy{.coop_wish = true, .channel = "beta", .access_token = "t"};
        }});
  }

  // Has to be declared before the three paths below, whose initialisers use it.
  testing::TempDir temp_{"ql-coop-switch"};
  fs::path game_ = temp_ / "game";
  fs::path session_logs_ = temp_ / "session";
  fs::path play_logs_ = temp_ / "play";
  testing::TestClock clock_;
  bool local_server_ = false;
  std::optional<std::string> local_app_data_;
  std::optional<std::string> manifest_failure_;
  int manifest_requests_ = 0;
  int policy_requests_ = 0;
  runtime::ZodudPayload payload_;
  // Opens the log in append mode each time, so lines from several calls collect in order and the
  // tests can count repeats.
  std::function<void(const fs::path&, std::string_view)> append_ = [](const fs::path& folder,
                                                                      std::string_view line) {
    std::ofstream(folder / "launcher.log", std::ios::app) << line << '\n';
  };
};

// The rules are tried in the order wish, local realm, kill switch, manifest, and the first that
// applies gives the reason. Rows set later causes as well to prove this: "no wish" also has a
// local server and the flag file, yet reports only the wish.
TEST_F(CoopSwitchTest, EachRuleTurnsCoopOffWithItsReason) {
  const fs::path app_data = temp_ / "appdata";
  fs::create_directories(app_data / "Velmora");
  std::ofstream(app_data / "Velmora" / "DISABLE_COOP_TRANSPORT.flag");
  const fs::path folder_flag = temp_ / "appdata-folder";
  // Makes a folder with the flag's name. Only a file counts as the kill switch, so this case has
  // to leave co-op on.
  fs::create_directories(folder_flag / "Velmora" / "DISABLE_COOP_TRANSPORT.flag");

  struct Case {
    std::string name;
    bool wish;
    bool local;
    std::optional<std::string> app_data;
    std::optional<std::string> manifest_failure;
    std::string reason;  // empty: on
  };
  const std::vector<Case> cases = {
      {"no wish", false, true, app_data.string(), std::nullopt,
       "co-op hunts are off on this server"},
      {"local before the flag", true, true, app_data.string(), "unused",
       "the selected server is a local realm"},
      {"kill switch", true, false, app_data.string(), "unused",
       "DISABLE_COOP_TRANSPORT.flag is present"},
      {"a folder is no kill switch", true, false, folder_flag.string(), std::nullopt, ""},
      {"no LOCALAPPDATA", true, false, std::nullopt, std::nullopt, ""},
      {"manifest", true, false, std::nullopt, "Couldn't fetch the signed Zodud manifest.",
       "Couldn't fetch the signed Zodud manifest."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    local_server_ = c.local;
    local_app_data_ = c.app_data;
    manifest_failure_ = c.manifest_failure;
    const CoopDecision decision = decide_coop_switch(inputs(), c.wish, "beta", "t");
    // Files are present exactly when there is no reason for being off; a decision never has both
    // or neither.
    EXPECT_EQ(decision.files.has_value(), c.reason.empty());
    EXPECT_EQ(decision.off_reason, c.reason);
  }
}

TEST_F(CoopSwitchTest, TheSignedSetMustBeCompleteAndOnDisk) {
  runtime::ZodudPayload full = payload_;
  // Index 3 is winmm.dll, the only entry with the UDP_PROXY role, so that role is now missing from
  // the set.
  payload_.artifacts.erase(payload_.artifacts.begin() + 3);
  EXPECT_EQ(decide_coop_switch(inputs(), true, "beta", "t").off_reason,
            "the signed Zodud manifest lists no UDP_PROXY file");

  payload_ = full;
  // The restored manifest still describes the 9 bytes of "udp proxy", while the file now holds 13
  // other bytes, so neither size nor digest matches.
  put("winmm.dll", "another proxy");
  EXPECT_EQ(decide_coop_switch(inputs(), true, "beta", "t").off_reason,
            "Zodud artifact winmm.dll failed verification.");
}

TEST_F(CoopSwitchTest, PlayHashesTheModuleTheRuntimeWhenItDiffersAndTheKey) {
  CoopSwitch coop = make_switch();
  EXPECT_EQ(coop.status_text(), "not checked yet");
  // The names returned are those Play has to hash. With no TRANSPORT_RUNTIME entry the module is
  // its own runtime and is named once; the server and the proxy are not in this list although they
  // belong to the four signed files.
  EXPECT_EQ(coop.refresh_coop_switch(true, "beta", "t", play_logs_),
            (std::vector<std::string>{"VelmoraTransport.dll", "admission.pub"}));
  const auto set = coop.current_coop_switch();
  ASSERT_TRUE(set);
  EXPECT_EQ(set->transport_runtime, "VelmoraTransport.dll");
  EXPECT_EQ(set->signed_artifacts.size(), 4u);
  EXPECT_EQ(coop.status_text(), "on");

  // A separate runtime now joins the list between the module and the key.
  payload_.artifacts.push_back(artifact_of("TransportRuntime.dll", "TRANSPORT_RUNTIME"));
  EXPECT_EQ(
      coop.refresh_coop_switch(true, "beta", "t", play_logs_),
      (std::vector<std::string>{"VelmoraTransport.dll", "TransportRuntime.dll", "admission.pub"}));
  EXPECT_EQ(coop.current_coop_switch()->transport_runtime, "TransportRuntime.dll");
}

// Five refreshes: off by wish twice, off by local realm once, then on twice. The session log gets
// a line only on a change, so three in all. The Play log gets a line for each Play that is off,
// repeats included, and none for the two that are on.
TEST_F(CoopSwitchTest, TheSwitchLineIsWrittenOnlyWhenTheDecisionChanges) {
  CoopSwitch coop = make_switch();
  EXPECT_TRUE(coop.refresh_coop_switch(false, "beta", "t", play_logs_).empty());
  EXPECT_TRUE(coop.refresh_coop_switch(false, "beta", "t", play_logs_).empty());
  local_server_ = true;
  EXPECT_TRUE(coop.refresh_coop_switch(true, "beta", "t", play_logs_).empty());
  local_server_ = false;
  EXPECT_FALSE(coop.refresh_coop_switch(true, "beta", "t", play_logs_).empty());
  EXPECT_FALSE(coop.refresh_coop_switch(true, "beta", "t", play_logs_).empty());

  EXPECT_EQ(switch_log_lines(session_logs_ / "launcher.log"),
            (std::vector<std::string>{
                "co-op switch: off (co-op hunts are off on this server); dedicated hunts only",
                "co-op switch: off (the selected server is a local realm); dedicated hunts only",
                "co-op switch: on (server enabled, signed co-op files installed)"}));
  EXPECT_EQ(
      switch_log_lines(play_logs_ / "launcher.log"),
      (std::vector<std::string>{"co-op off for this Play: co-op hunts are off on this server",
                                "co-op off for this Play: co-op hunts are off on this server",
                                "co-op off for this Play: the selected server is a local realm"}));
}

TEST_F(CoopSwitchTest, TheControlLoopReusesADecisionFor59Seconds) {
  CoopSwitch coop = make_switch();
  EXPECT_TRUE(coop.coop_switch_for_server());
  EXPECT_EQ(policy_requests_, 1);
  clock_.advance(59s);
  EXPECT_TRUE(coop.coop_switch_for_server());
  EXPECT_EQ(policy_requests_, 1);
  // Now 60 seconds after the first decision. The reuse at 59 seconds did not extend its life, or
  // this call would find it only one second old and not ask again.
  clock_.advance(1s);
  manifest_failure_ = "No signed Zodud manifest is available.";
  EXPECT_FALSE(coop.coop_switch_for_server());
  EXPECT_EQ(policy_requests_, 2);
  EXPECT_EQ(coop.status_text(), "No signed Zodud manifest is available.");
  // The control loop's decisions leave the last Play's alone.
  EXPECT_FALSE(coop.launch_files());
}

TEST_F(CoopSwitchTest, PlayStartsTheTransportOnlyFromItsOwnSignedDecision) {
  // Declared before the module, which holds a pointer to it, so that it outlives the module.
  std::atomic<bool> closing{false};
  TransportModule module(TransportModuleEnv{
      .launcher_closing = &closing, .session_log_folder = {}, .append_log = {}, .clock = &clock_});
  CoopSwitch coop = make_switch();

  // Off for the Play: a later on decision of the control loop does not start the transport.
  EXPECT_TRUE(coop.refresh_coop_switch(false, "beta", "t", play_logs_).empty());
  // Past the reuse time, so the next call makes a fresh decision for the control loop.
  clock_.advance(60s);
  EXPECT_TRUE(coop.coop_switch_for_server());
  // Co-op being off for the Play is not an error: the call succeeds and the module stays unloaded.
  EXPECT_TRUE(start_coop_transport(coop, module, game_, play_logs_, append_));
  EXPECT_FALSE(module.transport_module_info().loaded);

  // On for the Play, but the module's bytes changed after the check: never loaded.
  EXPECT_FALSE(coop.refresh_coop_switch(true, "beta", "t", play_logs_).empty());
  // `copy_file` without options fails when the target exists, so the old library has to go first.
  fs::remove(game_ / "VelmoraTransport.dll");
  fs::copy_file(kSwitchFakeTransportDir / "ql_fake_transport_v3.so",
                game_ / "VelmoraTransport.dll");
  auto refused = start_coop_transport(coop, module, game_, play_logs_, append_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Windows could not load the verified co-op transport module.");
  EXPECT_FALSE(module.transport_module_info().loaded);

  // The signed bytes back in place: started.
  fs::remove(game_ / "VelmoraTransport.dll");
  fs::copy_file(kSwitchFakeTransportDir / "ql_fake_transport_v2.so",
                game_ / "VelmoraTransport.dll");
  ::unsetenv("QL_FAKE_TRANSPORT_SCRIPT");
  // No new refresh is needed: the Play's decision still stands, and the file matches its signed
  // digest again.
  ASSERT_TRUE(start_coop_transport(coop, module, game_, play_logs_, append_));
  EXPECT_EQ(module.transport_module_info().interface_version, 2u);
  module.shutdown_transport_module();

  const auto lines = switch_log_lines(play_logs_ / "launcher.log");
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1], "co-op transport not started (co-op off); dedicated hubs and hunts only");
  EXPECT_EQ(lines.back(), "co-op transport started (peerId=7001 relayReady=true)");
}

}  // namespace
}  // namespace ql::coop
