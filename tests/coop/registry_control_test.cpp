// The registry's sessions as the control messages reach them, over a real player-host registry.
#include "coop/registry_control.hpp"

#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "core/process_state.hpp"
#include "logs/session_log_state.hpp"

namespace ql::coop {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Stands in for the transport module so that a registry can be built without a real one. The
// counter is a plain int because the tests here run on a single thread.
class CountingShutdown final : public TransportModuleShutdown {
 public:
  void shutdown_transport_module() override { ++shutdowns; }
  int shutdowns = 0;
};

class RegistryControl : public ::testing::Test {
 protected:
  // A test fills in only the hooks it needs; the ones it leaves out keep their default value.
  RegistryControlSessions make_sessions(RegistryControlHooks hooks) {
    return RegistryControlSessions(registry, hosting, std::move(hooks));
  }

  // The registry is built from the three members above it, so they are declared first and
  // destroyed after it.
  core::ProcessState process;
  logs::SessionLogState logs;
  CountingShutdown transport;
  PlayerHostRegistry registry{process, logs, transport};
  RealmHosting hosting;
  std::vector<std::string> module_calls;
};

TEST_F(RegistryControl, SignalsReachOnlyTheRunningGenerationsTransportSession) {
  auto sessions =
      make_sessions({.submit_ice_signal = [this](std::uint32_t handle, std::string_view from,
                                                 std::string_view kind, std::string_view data) {
        // The call is recorded before the answer is chosen, so a call that the hook refuses still
        // shows up in module_calls.
        module_calls.push_back(std::to_string(handle) + " " + std::string(from) + " " +
                               std::string(kind) + " " + std::string(data));
        // Handle 99 plays a module that refuses the signal, which must come back to the caller as
        // false.
        return handle != 99;
      }});
  auto hunt = registry.begin_player_host_session("hunt-1");
  auto quiet = registry.begin_player_host_session("hunt-2");
  auto refusing = registry.begin_player_host_session("hunt-3");
  ASSERT_TRUE(hunt && quiet && refusing);
  registry.set_session_generation("hunt-1", 3);
  registry.set_session_transport_handle("hunt-1", 17);
  registry.set_session_generation("hunt-2", 1);  // no transport session
  registry.set_session_generation("hunt-3", 1);
  registry.set_session_transport_handle("hunt-3", 99);

  // Generation 3 runs under handle 17, so the hook is called and true comes back. The next three
  // fail on the generation, the absent handle and the unknown id, and none of them reaches the
  // hook.
  EXPECT_TRUE(sessions.submit_ice_signal("hunt-1", 3, "acc", "offer", "v=0"));
  EXPECT_FALSE(sessions.submit_ice_signal("hunt-1", 4, "acc", "offer", "v=0"));
  EXPECT_FALSE(sessions.submit_ice_signal("hunt-2", 1, "acc", "offer", "v=0"));
  EXPECT_FALSE(sessions.submit_ice_signal("unknown", 3, "acc", "offer", "v=0"));
  EXPECT_FALSE(sessions.submit_ice_signal("hunt-3", 1, "acc", "answer", "x"));
  EXPECT_THAT(module_calls, ElementsAre("17 acc offer v=0", "99 acc answer x"));

  EXPECT_TRUE(sessions.is_registered("hunt-2"));
  EXPECT_FALSE(sessions.is_registered("hunt-9"));
  // A stop reaches the supervisor of the running generation only.
  auto stops = take_stop_receiver(*hunt);
  EXPECT_TRUE(sessions.stop_session("hunt-1", 3));
  // Generation 2 is not the running 3, so this request adds no second message to the channel read
  // below.
  EXPECT_EQ(sessions.stop_session("hunt-1", 2),
            std::unexpected(std::string(kPlayerHostGenerationNotRunning)));
  EXPECT_TRUE(stops.try_receive());
  EXPECT_FALSE(stops.try_receive());
  // Realm hosting is stopped: never busy.
  EXPECT_EQ(sessions.host_busy_reason(), std::nullopt);
}

TEST_F(RegistryControl, WithoutSessionStartsCoopCountsAsOff) {
  auto sessions = make_sessions({});
  std::string token = "t";
  const auto off = std::unexpected(std::string(kCoopOffForLauncher));
  EXPECT_EQ(sessions.bootstrap_host_session(token, "hunt-1"), off);
  EXPECT_EQ(sessions.join_session(token, ControlMessage{}), off);
  // With no hook to pass them to, both calls simply have to return.
  sessions.emit_realm_notice("KICKED");
  sessions.signal_host_lost("backend FENCE_NOW session=x");
  EXPECT_FALSE(sessions.submit_ice_signal("hunt-1", 1, "a", "b", "c"));
  EXPECT_THAT(module_calls, IsEmpty());
}

}  // namespace
}  // namespace ql::coop
