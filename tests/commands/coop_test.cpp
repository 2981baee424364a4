// The host settings view: what the settings page's co-op card reads of the co-op switch and the
// last presence check, in the view's own terms and through the command table.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "commands/command_table.hpp"
#include "config/settings.hpp"
#include "coop/host_settings_view.hpp"
#include "testing/support/temp_user_folders.hpp"
#include "testing/support/test_owners.hpp"

namespace ql::coop {
namespace {

using nlohmann::json;

// A co-op state with a chosen switch and presence check; counts how often each is read.
class ScriptedHostStatus final : public HostStatus {
 public:
  ScriptedHostStatus(bool on, std::optional<PresenceSnapshot> snapshot)
      : on_(on), snapshot_(std::move(snapshot)) {}
  std::optional<PresenceSnapshot> presence_snapshot() const override {
    ++snapshot_reads;
    return snapshot_;
  }
  bool coop_switch_on() const override {
    ++switch_reads;
    return on_;
  }
  // Mutable because both overrides are const. The first test checks the counters to show that one
  // view costs one read of each.
  mutable int snapshot_reads = 0;
  mutable int switch_reads = 0;

 private:
  bool on_;
  std::optional<PresenceSnapshot> snapshot_;
};

// Expected as the detail in two situations: before any check, and when a check left its detail
// empty.
const std::string kCheckedAutoText = "The co-op connection is checked automatically.";

TEST(HostSettingsView, StatusFollowsTheLastPresenceCheckAndTheSwitch) {
  struct Case {
    const char* name;
    bool on;
    std::optional<PresenceSnapshot> snapshot;
    P2PHostSettingsView expected;
  };
  const std::string notice(kHostingMemoryNotice);
  // The switch decides the first field of the view and nothing else; the status follows the
  // snapshot. No snapshot gives DETECTING, one that is not ready UNAVAILABLE, and a ready one
  // READY. The snapshot's third text, such as peer-1, appears in none of the expected views. An
  // empty check time stays an empty text, while nullopt is kept for no check at all.
  const Case cases[] = {
      {"nothing decided or checked yet",
       false,
       std::nullopt,
       {false, notice, false, "DETECTING", kCheckedAutoText, std::nullopt}},
      {"switch on, not checked yet",
       true,
       std::nullopt,
       {true, notice, false, "DETECTING", kCheckedAutoText, std::nullopt}},
      {"a failed check keeps its detail and time",
       true,
       PresenceSnapshot{false, "Relay unreachable.", "peer-1", "2026-12-18T12:00:00.000Z"},
       {true, notice, false, "UNAVAILABLE", "Relay unreachable.", "2026-12-18T12:00:00.000Z"}},
      {"a failed check without a detail shows the default one",
       true,
       PresenceSnapshot{false, "", "", "2026-12-18T12:00:00.000Z"},
       {true, notice, false, "UNAVAILABLE", kCheckedAutoText, "2026-12-18T12:00:00.000Z"}},
      {"a ready check is READY whatever else it holds",
       false,
       PresenceSnapshot{true, "", "", ""},
       {false, notice, true, "READY", kCheckedAutoText, ""}},
      {"a ready check with a detail",
       true,
       PresenceSnapshot{true, "Direct route.", "peer-2", "2026-12-18T12:05:00.000Z"},
       {true, notice, true, "READY", "Direct route.", "2026-12-18T12:05:00.000Z"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScriptedHostStatus status(c.on, c.snapshot);
    EXPECT_EQ(p2p_host_status(&status), c.expected);
    // With a single read, the status, detail and time in one view come from the same check, even
    // if the state changes meanwhile.
    EXPECT_EQ(status.snapshot_reads, 1);
    EXPECT_EQ(status.switch_reads, 1);
  }
}

TEST(HostSettingsView, WithoutCoopStateTheViewIsTheOneBeforeAnyDecision) {
  const ScriptedHostStatus nothing(false, std::nullopt);
  // A null pointer is valid input here and counts as switch off and not checked yet.
  EXPECT_EQ(p2p_host_status(nullptr), p2p_host_status(&nothing));
}

TEST(HostSettingsView, WritesTheKeysInTheirOrderWithNullForNoCheck) {
  const ScriptedHostStatus unchecked(false, std::nullopt);
  // Compares the dumped text because comparing parsed objects would not notice a changed key
  // order. transportCheckedAt comes last, which a json with sorted keys would not produce.
  EXPECT_EQ(write_host_settings_view(p2p_host_status(&unchecked)).dump(),
            R"({"available":false,"memoryNotice":"Hosting starts an additional headless )"
            R"(Quellmark server on this PC. Expect several GB of RAM, CPU, and upstream bandwidth )"
            R"(while a hunt is active.","transportReady":false,"transportStatus":"DETECTING",)"
            R"("transportStatusDetail":"The co-op connection is checked automatically.",)"
            R"("transportCheckedAt":null})");

  const ScriptedHostStatus ready(true, PresenceSnapshot{true, "d", "p", "t"});
  const auto written = write_host_settings_view(p2p_host_status(&ready));
  EXPECT_EQ(written["transportCheckedAt"], "t");
  EXPECT_EQ(written["transportStatus"], "READY");
}

// The command as the web UI calls it, with the co-op state the composition root hands in.
class HostSettingsCommand : public ::testing::Test {
 protected:
  // Goes from the command name to its table row, binds an empty payload that is not bytes, then
  // runs the synchronous body with the owners' context. The status has to stay alive just until
  // the reply is returned.
  commands::Reply call(const HostStatus* status) {
    const auto* row =
        commands::find_command(commands::command_table(), "native_get_p2p_host_settings");
    EXPECT_NE(row, nullptr);
    EXPECT_TRUE(row->sync);
    auto bound = row->bind({json::object(), false});
    EXPECT_TRUE(bound) << bound.error();
    // Has to come before the body runs, since the body gets the co-op state through the owners.
    owners_.owners.coop.bind_host_status(status);
    auto reply = bound->sync(owners_.context());
    // The status is a local of the test, while owners_ belongs to the fixture and lives longer, so
    // the pointer is taken back before returning.
    owners_.owners.coop.bind_host_status(nullptr);
    return reply;
  }

  config::Settings settings_ = ql::testing::offline_settings();
  ql::testing::TempUserFolders user_{"ql-coop-command"};
  // Built from the two members above and therefore declared after them; members are created in
  // this order and destroyed in reverse.
  ql::testing::TestOwners owners_{settings_, user_.folders};
};

TEST_F(HostSettingsCommand, AnswersTheViewOfTheCoopState) {
  const ScriptedHostStatus status(
      true, PresenceSnapshot{false, "Relay unreachable.", "peer", "2026-12-18T12:00:00.000Z"});
  const auto reply = call(&status);
  ASSERT_TRUE(reply) << reply.error().message;
  // Dumping and parsing again turns the ordered result into plain json, so this compares content
  // and leaves the key order to the test above.
  EXPECT_EQ(*reply, json::parse(write_host_settings_view(p2p_host_status(&status)).dump()));
  EXPECT_EQ(reply->at("available"), true);
  EXPECT_EQ(reply->at("transportStatus"), "UNAVAILABLE");
}

TEST_F(HostSettingsCommand, AnswersWithoutCoopStateAsBeforeAnyDecision) {
  const auto reply = call(nullptr);
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->at("available"), false);
  EXPECT_EQ(reply->at("transportStatus"), "DETECTING");
  // at() throws on a missing key, so the key must be present and hold null.
  EXPECT_TRUE(reply->at("transportCheckedAt").is_null());
}

}  // namespace
}  // namespace ql::coop
