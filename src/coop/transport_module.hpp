// The co-op transport module: the verified library loaded once per process, its interface
// version (1, 2 or 3), its bound C functions and the session operations over them.
//
// Loading checks the file's bytes against the signed digest on the open file and loads that
// same file. Interface 1 is driven by the process-level operations below, called under the
// module lock; interfaces 2 and 3 through IceTransportOps, used without that lock.
//
// Unloading never races a load or a call: a shut-down module stays loaded until the last
// operation holding it has returned, and a new load waits until the old library is gone.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "coop/session/registry.hpp"
#include "coop/signal_pump.hpp"
#include "core/marked_lock.hpp"
#include "platform/clock.hpp"

namespace ql::coop {

inline constexpr std::string_view kTransportClosing =
    "The launcher is closing; the co-op connection will not start.";
inline constexpr std::string_view kTransportStateUnavailable =
    "The co-op connection state is unavailable.";
inline constexpr std::string_view kTransportModuleMissing =
    "The co-op transport module is missing. Repairing the runtime is required.";
inline constexpr std::string_view kTransportModuleLoadFailed =
    "Windows could not load the verified co-op transport module.";
inline constexpr std::string_view kTransportCouldNotStart = "The co-op connection could not start.";
inline constexpr std::uint32_t kMinTransportInterface = 1;
inline constexpr std::uint32_t kMaxTransportInterface = 3;
// "The co-op transport module speaks interface version {version}; this launcher speaks 1 to 3.
// Repair the runtime or update the launcher."
std::string transport_abi_mismatch_sentence(std::uint32_t version);
// "The co-op transport module is missing export {name}. Repair the runtime."
std::string transport_export_missing_sentence(std::string_view name);

// "The co-op connection failed before it was ready ({detail}; code {code})." or, with an
// empty detail, "The co-op connection failed before it was ready (code {code})."
std::string failed_before_ready_sentence(std::string_view detail, std::int32_t code);
// A wait's time-out in whole milliseconds; 4294967295 when that does not fit in 32 bits.
std::uint32_t transport_timeout_milliseconds(std::chrono::nanoseconds timeout);

// The module file to load: a name from the signed co-op set inside the game folder, and the
// digest the signed manifest gives it.
struct TransportModuleFile {
  std::filesystem::path game_folder;
  std::filesystem::path name;
  std::string sha256;
};

struct TransportStartResult {
  std::optional<std::uint64_t> peer_id;  // none when the module reports 0
  bool relay_ready = false;
  bool operator==(const TransportStartResult&) const = default;
};

struct TransportModuleInfo {
  bool loaded = false;
  std::uint32_t interface_version = 0;
};

struct TransportPeerStatus {
  bool loaded = false;
  std::optional<std::uint64_t> peer_id;
  bool networking_ready = false;
  bool operator==(const TransportPeerStatus&) const = default;
};

// The outcome of waiting for a connection to be ready.
struct ReadyOutcome {
  enum class Kind { ready, timed_out, failed };
  Kind kind = Kind::failed;
  std::string text{};  // the readiness line, or the failure's detail
  std::int32_t code = 0;
  bool operator==(const ReadyOutcome&) const = default;
};

// What reading one outgoing signal gives: a signal, nothing pending, or a module failure.
struct SignalRead {
  enum class Kind { signal, none, failed };
  Kind kind = Kind::none;
  TransportSignal signal{};
};

// The ICE transport's twelve operations (interfaces 2 and 3). An instance keeps the module's
// library loaded while anyone holds it.
class IceTransportOps {
 public:
  virtual ~IceTransportOps() = default;
  [[nodiscard]] virtual std::expected<std::int32_t, std::string> start_host(
      const std::string& first, const std::string& second, const std::string& third,
      const std::optional<std::string>& fourth, const std::string& fifth) = 0;
  [[nodiscard]] virtual std::expected<std::int32_t, std::string> start_join(
      const std::string& first, const std::string& second, const std::string& third,
      const std::string& fourth) = 0;
  virtual ReadyOutcome wait_ready(std::int32_t session, std::uint32_t timeout_ms) = 0;
  virtual bool session_running(std::int32_t session) = 0;
  virtual bool stop_session(std::int32_t session) = 0;
  virtual std::int32_t last_session_result(std::int32_t session) = 0;
  virtual SignalRead read_signal(std::int32_t session) = 0;
  virtual bool submit_signal(std::int32_t session, const std::string& sender_account,
                             const std::string& kind, const std::string& data) = 0;
  virtual std::optional<std::string> read_peer_event(std::int32_t session) = 0;
  virtual std::optional<std::string> read_diagnostic(std::int32_t session) = 0;
  virtual bool add_peer(std::int32_t session, const std::string& account, std::uint64_t peer_id,
                        const std::string& transport_key) = 0;
  virtual bool remove_peer(std::int32_t session, const std::string& account,
                           const std::string& reason) = 0;
};

// What the module state reads from the rest of the launcher.
struct TransportModuleEnv {
  // Set once the exit clean-up has begun; no load starts after it.
  const std::atomic<bool>* launcher_closing = nullptr;
  // The launcher session's log folder (none: the shutdown lines are not written).
  std::function<std::optional<std::filesystem::path>()> session_log_folder;
  std::function<void(const std::filesystem::path&, std::string_view)> append_log;
  const platform::Clock* clock = nullptr;
  // Runs between the file's check and its load (tests replace the file here).
  std::function<void()> after_check = {};
};

struct LoadedTransport;

// TransportModule: the process-wide module state behind one lock.
class TransportModule final : public TransportModuleShutdown, public TransportModuleReads {
 public:
  explicit TransportModule(TransportModuleEnv env);
  TransportModule(const TransportModule&) = delete;
  TransportModule& operator=(const TransportModule&) = delete;
  ~TransportModule() override;

  // Loads, checks, binds and initialises the module once; a loaded module answers its status
  // whatever file is named.
  [[nodiscard]] std::expected<TransportStartResult, std::string> load_transport_module(
      const TransportModuleFile& file);
  // Takes the module out, calls its Shutdown and lets the library go once no call uses it.
  void shutdown_transport_module() override;

  TransportModuleInfo transport_module_info();
  TransportPeerStatus transport_peer_status();

  // Interface-1 operations on the module's only session.
  [[nodiscard]] std::expected<void, std::string> start_host_connection(
      const std::filesystem::path& first, const std::filesystem::path& second,
      const std::filesystem::path& third, const std::filesystem::path& fourth);
  [[nodiscard]] std::expected<void, std::string> start_join_connection(
      const std::filesystem::path& first, const std::filesystem::path& second,
      const std::filesystem::path& third);
  // The readiness line, or the sentence of a time-out or failure.
  [[nodiscard]] std::expected<std::string, std::string> wait_transport_ready(
      std::chrono::nanoseconds timeout);
  bool transport_session_running();
  void stop_transport_session();
  std::vector<std::string> read_transport_diagnostics() override;

  // The loaded ICE transport's operations, or the sentence why there are none.
  [[nodiscard]] std::expected<std::shared_ptr<IceTransportOps>, std::string> ice_transport_ops();

  // TransportModuleReads, over the ICE operations (empty when unavailable).
  std::vector<TransportSignal> read_ice_signals(std::uint32_t handle) override;
  std::vector<std::string> read_ice_peer_events(std::uint32_t handle) override;
  std::vector<std::string> read_ice_diagnostics(std::uint32_t handle) override;

 private:
  struct State {
    std::shared_ptr<const LoadedTransport> loaded;
    std::shared_ptr<IceTransportOps> ice;
    std::uint32_t interface_version = 0;
  };
  // How many libraries are still loaded; a new load waits until none is.
  struct LiveLibraries {
    std::mutex mutex;
    std::condition_variable gone;
    int count = 0;
  };

  [[nodiscard]] std::expected<TransportStartResult, std::string> load_locked(
      State& state, const TransportModuleFile& file);
  template <class Read>
  auto drain_ice(std::uint32_t handle, std::size_t limit, Read read) -> std::vector<
      typename std::invoke_result_t<Read, IceTransportOps&, std::int32_t>::value_type>;
  bool closing() const;
  void write_log(std::string_view line) const;

  TransportModuleEnv env_;
  std::shared_ptr<LiveLibraries> live_ = std::make_shared<LiveLibraries>();
  core::MarkedLock<State> state_;
};

// ---------------------------------------------------------------------------------------------
// Texts between the launcher and the module.

inline constexpr std::string_view kSessionPathNul =
    "A co-op session path contains an invalid NUL character.";
inline constexpr std::string_view kSessionValueNul =
    "A co-op session value contains a NUL character.";

// A module text: the bytes up to the first NUL (all of them without one), invalid UTF-8
// replaced by U+FFFD, white space trimmed at both ends. read_module_raw_text: without trimming.
std::string read_module_text(std::string_view buffer);
std::string read_module_raw_text(std::string_view buffer);
// A path as UTF-8 for the module; one holding a NUL is refused with kSessionPathNul.
[[nodiscard]] std::expected<std::string, std::string> path_to_module_text(
    const std::filesystem::path& path);
// A value for the module; one holding a NUL is refused with kSessionValueNul.
[[nodiscard]] std::expected<std::string, std::string> value_to_module_text(std::string_view value);

}  // namespace ql::coop
