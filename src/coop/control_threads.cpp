/*
 * Puts a bound loop body on the control thread and builds, in one long-lived object, the
 * surroundings that body works with. CoopControl::run hands Wiring's loop environment to
 * p2p_control_loop, whose callbacks reach back into Wiring for the settings path, the presence
 * report and the log. The body has to be bound before the thread looks for it, since a thread that
 * finds none ends at once.
 */
#include "coop/control_threads.hpp"

#include <utility>

#include "core/stop_wait.hpp"
#include "install/install_config.hpp"
#include "logs/launcher_log.hpp"
#include "logs/redacted_line.hpp"
#include "servers/selected_server.hpp"

namespace ql::coop {
namespace {

constexpr std::size_t kControlLogLineLimit = 2048;

// No transport module is loaded yet.
class NoTransportYet final : public TransportReadinessSource {
 public:
  TransportReadiness transport_readiness() override { return {}; }
};

// No hosted session counts yet.
class NoSessionsCounted final : public PlayerHostSessionCount {
 public:
  std::size_t player_host_session_count() override { return 0; }
};

// The sessions as the control messages reach them, while no co-op session can run: none is
// registered, nothing is delivered or stopped, and a start fails as co-op is off.
class NoSessionsYet final : public ControlSessions {
 public:
  explicit NoSessionsYet(RealmHosting& hosting) : hosting_(hosting) {}
  bool is_registered(std::string_view) override { return false; }
  bool submit_ice_signal(std::string_view, std::uint32_t, std::string_view, std::string_view,
                         std::string_view) override {
    return false;
  }
  std::expected<void, std::string> stop_session(std::string_view, std::uint32_t) override {
    return std::unexpected(std::string(kPlayerHostGenerationNotRunning));
  }
  bool request_peer_refresh(std::string_view, std::uint32_t) override { return false; }
  // Worked out from launcher state, unlike the other answers here: the realm hosting is read
  // together with a session count of 0.
  std::optional<std::string> host_busy_reason() override {
    return realm_host_busy_reason(hosting_, count_);
  }
  void emit_realm_notice(std::string_view) override {}
  void signal_host_lost(std::string_view) override {}
  std::expected<void, std::string> bootstrap_host_session(std::string_view,
                                                          std::string_view) override {
    return std::unexpected(std::string(kCoopOffForLauncher));
  }
  std::expected<void, std::string> join_session(std::string&, const ControlMessage&) override {
    return std::unexpected(std::string(kCoopOffForLauncher));
  }

 private:
  RealmHosting& hosting_;
  NoSessionsCounted count_;
};

}  // namespace

void ControlLoopThreads::bind_control_loop(std::function<void(std::stop_token)> loop) {
  std::lock_guard lock(mutex_);
  loop_ = std::move(loop);
}

void ControlLoopThreads::p2p_control_thread(std::stop_token stop) {
  std::function<void(std::stop_token)> loop;
  {
    // Copied under the lock and called after its release. The loop runs until its stop, and
    // holding the mutex that long would block bind_control_loop. A later binding leaves this
    // thread on the copy it took.
    std::lock_guard lock(mutex_);
    loop = loop_;
  }
  if (loop) loop(std::move(stop));
}

// Members are initialised in declaration order, so backend, transport and sessions must stay
// declared before the two environments that take them. The callbacks hold `this`, so a Wiring must
// keep its address; CoopControl keeps it behind a unique_ptr for its whole life.
struct CoopControl::Wiring {
  explicit Wiring(CoopControlParts p)
      : parts(p),
        backend{p.clients, p.settings.backend, p.tokens},
        sessions(p.realm_hosting),
        presence_env{
            .backend = backend,
            .state = p.presence,
            .metrics = platform::system_presence_metrics(),
            .clock = platform::system_clock(),
            .wait = core::system_stop_wait(),
            .runtime =
                HostRuntimeEnv{.game_executable =
                                   [this] {
                                     // Reads through the member parts, because this callback can
                                     // run after the constructor's parameter p is gone.
                                     return servers::selected_game_exe_path(servers::ServersEnv{
                                         &parts.folders, parts.settings.backend.official_url,
                                         nullptr});
                                   },
                               .coop_files = [] { return std::optional<CoopRuntimeFiles>{}; },
                               .install = &p.install,
                               .check_coop_game_files = {}},
            .transport = transport,
            .launched_game_pid = [this] { return parts.launched_game_pid.load(); },
            .hosted_sessions = [] { return std::vector<HostedSessionView>{}; }},
        loop_env{
            .backend = backend,
            .clock = platform::system_clock(),
            .wait = core::system_stop_wait(),
            .host_settings_path = [this]() -> std::expected<std::filesystem::path, std::string> {
              // Asked anew on every call; when the folder cannot be had, its error sentence is
              // passed on in place of a path.
              auto folder = install::app_data_dir(parts.folders);
              if (!folder) return std::unexpected(std::move(folder.error()));
              return *folder / kHostSettingsFile;
            },
            .coop_on = [] { return false; },
            .report_presence =
                [this](std::string_view token, std::stop_token stop) {
                  return report_p2p_presence(presence_env, token, std::move(stop));
                },
            .sessions = sessions,
            .log =
                [this](std::string_view line) {
                  logs::append_current_session_log(
                      parts.session_logs,
                      logs::redact_sensitive_words(line, kControlLogLineLimit).text);
                }} {}

  // A struct of references: copying it copies none of the launcher's objects, and each of them
  // must outlive this Wiring.
  CoopControlParts parts;
  backend::OfficialBackend backend;
  NoTransportYet transport;
  NoSessionsYet sessions;
  PresenceEnv presence_env;
  ControlLoopEnv loop_env;
};

CoopControl::CoopControl(CoopControlParts parts) : wiring_(std::make_unique<Wiring>(parts)) {}

// Defaulted here, where Wiring is complete, because unique_ptr cannot delete the type the header
// only declares.
CoopControl::~CoopControl() = default;

void CoopControl::run(std::stop_token stop) {
  p2p_control_loop(wiring_->loop_env, std::move(stop));
}

}  // namespace ql::coop
