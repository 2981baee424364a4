/*
 * Loads the native co-op transport library, checks its interface version, binds its exports and
 * turns its C calls, text buffers and result codes into C++ values. The library, its version and
 * an optional session adapter live in one locked state. Longer operations, such as waits and
 * adapter reads, take a shared pointer under that lock and then run without it, so the library is
 * unloaded only after the last holder lets go. Interface 1 works through the plain exports alone;
 * interfaces 2 and 3 add an adapter, one numbering its single session itself, the other passing
 * the module's handles through. A module must be loaded before a session can start, and shutdown
 * empties the state before it stops the module.
 */
#include "coop/transport_module.hpp"

#include <array>
#include <limits>
#include <utility>

#include "coop/transport_abi.h"
#include "core/utf8.hpp"
#include "platform/module_library.hpp"

namespace ql::coop {

namespace {

constexpr std::string_view kNotRunningStartAgain =
    "The co-op connection is not running. Start Quellmark again.";
constexpr std::string_view kNotRunning = "The co-op connection is not running.";
constexpr std::string_view kNotIceTransport =
    "The installed co-op transport module is not the ICE transport. Repair the runtime.";
constexpr std::string_view kHostCouldNotStart = "The co-op host connection could not start.";
constexpr std::string_view kJoinCouldNotStart = "The co-op join connection could not start.";
constexpr std::string_view kTimedOutBeforeReady =
    "The co-op connection timed out before it was ready.";
constexpr std::string_view kNoOwnClient =
    "This co-op transport module cannot host a session without the host's own client. Update "
    "the runtime.";
constexpr std::string_view kSessionAlreadyRunning = "A co-op session is already running.";

// These sizes serve both as the capacity of the local arrays and as the lengths passed to the
// module, so what the module may write and what is really there stay equal.
constexpr std::int32_t kErrorBufferSize = 1024;
constexpr std::int32_t kTextBufferSize = 1024;
// The interface 2 adapter reads peer events into 256 bytes and the interface 3 adapter into 512;
// each passes its own size to the module.
constexpr std::int32_t kPeerEventSizeV2 = 256;
constexpr std::int32_t kPeerEventSizeV3 = 512;
constexpr std::int32_t kAccountBufferSize = 128;
constexpr std::int32_t kKindBufferSize = 32;
constexpr std::int32_t kDataBufferSize = 4097;
// Caps on a single read call. They keep a drain loop finite even when the module produces items as
// fast as they are taken.
constexpr std::size_t kMaxSignalsPerRead = 64;
constexpr std::size_t kMaxPeerEventsPerRead = 64;
constexpr std::size_t kMaxDiagnosticsPerRead = 256;

// The view covers the whole array, bytes after the terminator included; the text readers look for
// the NUL themselves. A buffer filled to its last byte without a NUL is therefore still read
// within its bounds.
template <std::size_t N>
std::string_view view_of(const std::array<char, N>& buffer) {
  return {buffer.data(), buffer.size()};
}

// The module's own error text wins. The fallback is used when that text is empty or only white
// space, which includes a module that wrote nothing, since callers zero the buffer first.
std::string start_failure(std::string_view buffer, std::string_view fallback) {
  std::string text = read_module_text(buffer);
  return text.empty() ? std::string(fallback) : text;
}

}  // namespace

// With detail "no route" and code 7 the sentence ends in "(no route; code 7)."; with an empty
// detail it ends in "(code 7).". wait_transport_ready passes trimmed text, so a blank detail takes
// the short form too.
std::string failed_before_ready_sentence(std::string_view detail, std::int32_t code) {
  if (detail.empty()) {
    return "The co-op connection failed before it was ready (code " + std::to_string(code) + ").";
  }
  return "The co-op connection failed before it was ready (" + std::string(detail) + "; code " +
         std::to_string(code) + ").";
}

// Turns a timeout into the module's 32-bit millisecond count. The cast cuts toward zero: 1.9 ms
// becomes 1, and anything under 1 ms becomes 0. Negative timeouts also become 0.
std::uint32_t transport_timeout_milliseconds(std::chrono::nanoseconds timeout) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
  if (ms < 0) return 0;
  // Negative values have returned already, so the unsigned cast keeps the value. Without this cap
  // 4294967296 ms would wrap around to 0, turning a very long wait into none.
  if (static_cast<std::uint64_t>(ms) > std::numeric_limits<std::uint32_t>::max()) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(ms);
}

// The supported range is fixed text in the sentence. Changing either limit stops the build here
// until the text has been brought in line.
std::string transport_abi_mismatch_sentence(std::uint32_t version) {
  // The web UI's message key holds the range as written here.
  static_assert(kMinTransportInterface == 1 && kMaxTransportInterface == 3);
  return "The co-op transport module speaks interface version " + std::to_string(version) +
         "; this launcher speaks 1 to 3. Repair the runtime or update the launcher.";
}

std::string transport_export_missing_sentence(std::string_view name) {
  return "The co-op transport module is missing export " + std::string(name) +
         ". Repair the runtime.";
}

// Takes the bytes before the first NUL, or the whole view if there is none, as substr with npos
// runs to the end. White space is kept, which is why signal data is read with this function and
// not with read_module_text.
std::string read_module_raw_text(std::string_view buffer) {
  const std::size_t end = buffer.find('\0');
  return core::utf8_lossy(buffer.substr(0, end));
}

// Trims Unicode white space from both ends and leaves the inside alone. The work is done on byte
// positions in the converted text, moving by whole scalars so that no multi-byte character is cut
// in half.
std::string read_module_text(std::string_view buffer) {
  const std::string text = read_module_raw_text(buffer);
  std::size_t begin = 0;
  std::size_t end = text.size();
  // Gives the byte length of the white space character at `pos`. Zero means that there is none or
  // that the bytes don't decode, and either way trimming stops.
  const auto white_at = [&text](std::size_t pos) -> std::size_t {
    auto scalar = core::decode_utf8_at(text, pos);
    return scalar && core::is_unicode_white_space(scalar->code_point) ? scalar->length : 0;
  };
  while (begin < end) {
    const std::size_t length = white_at(begin);
    if (length == 0) break;
    begin += length;
  }
  // A text of nothing but white space has been used up from the front by now, so this loop doesn't
  // run and the result is empty.
  while (end > begin) {
    // Step back to the start of the last scalar.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    // The character must end exactly at `end`. For a no-break space, bytes C2 A0, the step back
    // lands on C2, both sides are 2 and both bytes are dropped. As `start` is below `end`, the
    // difference is at least 1 and a zero from white_at cannot match.
    if (white_at(start) != end - start) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

// The search for a NUL is done on the native form, whose character type depends on the platform,
// before any conversion. A path with a NUL is refused because the module would read a C string
// that ends there, and so a different, shorter path.
std::expected<std::string, std::string> path_to_module_text(const std::filesystem::path& path) {
  const auto& native = path.native();
  if (native.find(std::filesystem::path::value_type{0}) !=
      std::filesystem::path::string_type::npos) {
    return std::unexpected(std::string(kSessionPathNul));
  }
  return core::utf8_lossy(path.string());
}

// Refuses text with a NUL inside: handed over through c_str(), "ab\0cd" would reach the module as
// "ab". An empty value passes.
std::expected<std::string, std::string> value_to_module_text(std::string_view value) {
  if (value.find('\0') != std::string_view::npos) {
    return std::unexpected(std::string(kSessionValueNul));
  }
  return std::string(value);
}

// ---------------------------------------------------------------------------------------------
// The bound functions of a loaded module and the library they live in.

struct TransportFunctions {
  // Slot types are taken from the declarations in transport_abi.h, so a signature changed there
  // shows up as a compile error at the calls here. A slot stays null until its export is bound;
  // code may call only the slots that bind_exports fills for the loaded version.
  decltype(&VelmoraTransport_AbiVersion) abi_version = nullptr;
  decltype(&VelmoraTransport_Initialize) initialize = nullptr;
  decltype(&VelmoraTransport_NetworkingReady) networking_ready = nullptr;
  decltype(&VelmoraTransport_PeerId) peer_id = nullptr;
  decltype(&VelmoraTransport_Shutdown) shutdown = nullptr;
  decltype(&VelmoraTransport_StartHost) start_host = nullptr;
  decltype(&VelmoraTransport_StartJoin) start_join = nullptr;
  decltype(&VelmoraTransport_WaitReady) wait_ready = nullptr;
  decltype(&VelmoraTransport_SessionRunning) session_running = nullptr;
  decltype(&VelmoraTransport_LastSessionResult) last_session_result = nullptr;
  decltype(&VelmoraTransport_StopSession) stop_session = nullptr;
  decltype(&VelmoraTransport_ReadDiagnostic) read_diagnostic = nullptr;
  // From here to read_peer_event the slots are filled for interface 2 only.
  decltype(&VelmoraTransport_StartHostV2) start_host_v2 = nullptr;
  decltype(&VelmoraTransport_StartJoinV2) start_join_v2 = nullptr;
  decltype(&VelmoraTransport_ReadSignal) read_signal = nullptr;
  decltype(&VelmoraTransport_SubmitSignal) submit_signal = nullptr;
  decltype(&VelmoraTransport_ReadPeerEvent) read_peer_event = nullptr;
  // The remaining slots are filled for interface 3 only.
  decltype(&VelmoraTransport_HostOpen) host_open = nullptr;
  decltype(&VelmoraTransport_JoinOpen) join_open = nullptr;
  decltype(&VelmoraTransport_WaitReadyH) wait_ready_h = nullptr;
  decltype(&VelmoraTransport_SessionRunningH) session_running_h = nullptr;
  decltype(&VelmoraTransport_StopSessionH) stop_session_h = nullptr;
  decltype(&VelmoraTransport_LastSessionResultH) last_session_result_h = nullptr;
  decltype(&VelmoraTransport_ReadSignalH) read_signal_h = nullptr;
  decltype(&VelmoraTransport_SubmitSignalH) submit_signal_h = nullptr;
  decltype(&VelmoraTransport_ReadPeerEventH) read_peer_event_h = nullptr;
  decltype(&VelmoraTransport_ReadDiagnosticH) read_diagnostic_h = nullptr;
  decltype(&VelmoraTransport_AddPeerH) add_peer_h = nullptr;
  decltype(&VelmoraTransport_RemovePeerH) remove_peer_h = nullptr;
};

// Keeps the library together with the pointers into it, which are valid only while it stays
// loaded. A caller must hold either a shared pointer to this object or the state lock for as long
// as a call runs.
struct LoadedTransport {
  LoadedTransport(platform::ModuleLibrary lib, std::shared_ptr<void> live_token)
      : library(std::move(lib)), live(std::move(live_token)) {}
  // One object stands for one loaded library and one entry in the live count, so it is shared
  // through shared_ptr and not copied.
  LoadedTransport(const LoadedTransport&) = delete;
  LoadedTransport& operator=(const LoadedTransport&) = delete;
  // Members are destroyed in reverse order, which would release `live` before `library`. Emptying
  // `library` by hand turns that round; otherwise a thread waiting in load_transport_module could
  // start a new load while the old library is still there.
  ~LoadedTransport() {
    // The library goes first; then the count of live libraries goes down.
    library = platform::ModuleLibrary();
  }

  // Binds `name` into `slot`; false when the module lacks it.
  template <class Fn>
  bool bind(const char* name, Fn& slot) const {
    // The slot is written only after the lookup succeeded, so a missing export leaves it null.
    void* address = library.symbol(name);
    if (address == nullptr) return false;
    slot = reinterpret_cast<Fn>(address);
    return true;
  }

  platform::ModuleLibrary library;
  TransportFunctions fns;
  std::shared_ptr<void> live;  // released after the library, counting it gone
};

namespace {

using Loaded = std::shared_ptr<const LoadedTransport>;

// Reads one outgoing signal through `read` (the three buffers filled by the module).
template <class Read>
SignalRead parse_module_signal(Read read) {
  std::array<char, kAccountBufferSize> account{};
  std::array<char, kKindBufferSize> kind{};
  std::array<char, kDataBufferSize> data{};
  const std::int32_t result = read(account.data(), kAccountBufferSize, kind.data(), kKindBufferSize,
                                   data.data(), kDataBufferSize);
  // 1 is a signal and -1 a failed read. Any other result counts as nothing to read and gives a
  // default SignalRead.
  if (result == 1) {
    // Account and kind are trimmed, but the data keeps its leading and trailing white space.
    return SignalRead{.kind = SignalRead::Kind::signal,
                      .signal = {.to_account_id = read_module_text(view_of(account)),
                                 .kind = read_module_text(view_of(kind)),
                                 .data = read_module_raw_text(view_of(data))}};
  }
  if (result == -1) return SignalRead{.kind = SignalRead::Kind::failed};
  return SignalRead{};
}

// Reads one text into a zeroed buffer of N bytes. Only result 1 counts as a line, and a line that
// is blank after trimming is reported as none, so a drain loop ends at it.
template <std::size_t N, class Read>
std::optional<std::string> read_line(Read read) {
  std::array<char, N> buffer{};
  if (read(buffer.data(), static_cast<std::int32_t>(N)) != 1) return std::nullopt;
  std::string text = read_module_text(view_of(buffer));
  if (text.empty()) return std::nullopt;
  return text;
}

// Shared by the plain and the adapter waits. Result 0 is a timeout, 1 is ready and anything else a
// failure. The buffer holds the ready text in one case and the failure detail in the other; the
// last session result is asked for only after a failure.
template <class Wait>
ReadyOutcome wait_with(Wait wait, const std::function<std::int32_t()>& last_result) {
  std::array<char, kTextBufferSize> buffer{};
  const std::int32_t result = wait(buffer.data(), kTextBufferSize);
  if (result == 0) return ReadyOutcome{.kind = ReadyOutcome::Kind::timed_out};
  if (result == 1) {
    return ReadyOutcome{.kind = ReadyOutcome::Kind::ready,
                        .text = read_module_text(view_of(buffer))};
  }
  return ReadyOutcome{.kind = ReadyOutcome::Kind::failed,
                      .text = read_module_text(view_of(buffer)),
                      .code = last_result()};
}

// Interface 2: one session at a time, numbered by the launcher.
class SingleSessionAdapter final : public IceTransportOps {
 public:
  // Holding the module keeps its library loaded for as long as a caller holds this adapter, even
  // after shutdown has emptied the state.
  explicit SingleSessionAdapter(Loaded module) : module_(std::move(module)) {}

  std::expected<std::int32_t, std::string> start_host(const std::string& first,
                                                      const std::string& second,
                                                      const std::string& third,
                                                      const std::optional<std::string>& fourth,
                                                      const std::string& fifth) override {
    // The interface 2 host export takes five texts and has no way to say that one is absent, so a
    // host start without the fourth is refused before the module is called.
    if (!fourth) return std::unexpected(std::string(kNoOwnClient));
    return start({first, second, third, *fourth, fifth}, kHostCouldNotStart);
  }
  std::expected<std::int32_t, std::string> start_join(const std::string& first,
                                                      const std::string& second,
                                                      const std::string& third,
                                                      const std::string& fourth) override {
    return start({first, second, third, fourth}, kJoinCouldNotStart);
  }
  // current() has given its lock back before the wait begins, so another thread can stop the
  // session meanwhile. A number that is no longer current fails at once with code -1 and no text,
  // without asking the module.
  ReadyOutcome wait_ready(std::int32_t session, std::uint32_t timeout_ms) override {
    if (!current(session)) return ReadyOutcome{.kind = ReadyOutcome::Kind::failed, .code = -1};
    const TransportFunctions& f = module_->fns;
    return wait_with(
        [&](char* text, std::int32_t length) { return f.wait_ready(timeout_ms, text, length); },
        [&f] { return f.last_session_result(); });
  }
  bool session_running(std::int32_t session) override {
    return current(session) && module_->fns.session_running() != 0;
  }
  // The number stays current after a stop, so last_session_result can still be read for that
  // session. True means that the number was current, not that a session was still running.
  bool stop_session(std::int32_t session) override {
    if (!current(session)) return false;
    module_->fns.stop_session();
    return true;
  }
  std::int32_t last_session_result(std::int32_t session) override {
    return current(session) ? module_->fns.last_session_result() : -1;
  }
  SignalRead read_signal(std::int32_t session) override {
    if (!current(session)) return SignalRead{};
    return parse_module_signal(module_->fns.read_signal);
  }
  bool submit_signal(std::int32_t session, const std::string& sender, const std::string& kind,
                     const std::string& data) override {
    if (!current(session)) return false;
    auto s = value_to_module_text(sender);
    auto k = value_to_module_text(kind);
    auto d = value_to_module_text(data);
    // One text with a NUL refuses the whole signal, before the module sees any part of it.
    if (!s || !k || !d) return false;
    return module_->fns.submit_signal(s->c_str(), k->c_str(), d->c_str()) == 1;
  }
  std::optional<std::string> read_peer_event(std::int32_t session) override {
    if (!current(session)) return std::nullopt;
    return read_line<kPeerEventSizeV2>(module_->fns.read_peer_event);
  }
  std::optional<std::string> read_diagnostic(std::int32_t session) override {
    if (!current(session)) return std::nullopt;
    return read_line<kTextBufferSize>(module_->fns.read_diagnostic);
  }
  // No export for adding or removing peers is bound for interface 2, so both requests are refused
  // for every session.
  bool add_peer(std::int32_t, const std::string&, std::uint64_t, const std::string&) override {
    return false;
  }
  bool remove_peer(std::int32_t, const std::string&, const std::string&) override { return false; }

 private:
  // The launcher's own numbering, needed because the interface 2 calls carry no session argument.
  // `running` becomes true at the first successful start and is not cleared when a session ends;
  // whether one is really running is the module's answer.
  struct Generations {
    bool running = false;
    std::uint32_t current = 0;
    std::uint32_t counter = 0;
  };

  // Decides whether a number belongs to the latest started session. A marked lock counts as no
  // session.
  bool current(std::int32_t session) {
    auto guard = state_.lock();
    if (guard.marked()) return false;
    // Both sides are compared as 64-bit signed values. As 32-bit unsigned ones, session -1 would
    // match the number 4294967295.
    return guard->running && static_cast<std::int64_t>(guard->current) == session;
  }

  // The lock is held across the module's start call, so two threads cannot both pass the running
  // check and start a session.
  std::expected<std::int32_t, std::string> start(const std::vector<std::string>& texts,
                                                 std::string_view fallback) {
    auto guard = state_.lock();
    if (guard.marked()) return std::unexpected(std::string(kTransportStateUnavailable));
    const TransportFunctions& f = module_->fns;
    // Both conditions are needed: a session that has ended by itself leaves `running` set, and the
    // module's answer then lets the next start through.
    if (guard->running && f.session_running() != 0) {
      return std::unexpected(std::string(kSessionAlreadyRunning));
    }
    // All texts are converted before the module is called, so a bad one leaves the module
    // untouched. The copies also keep the c_str() pointers valid during the call.
    std::vector<std::string> values;
    for (const std::string& text : texts) {
      auto value = value_to_module_text(text);
      if (!value) return std::unexpected(std::move(value.error()));
      values.push_back(std::move(*value));
    }
    std::array<char, kErrorBufferSize> error{};
    // The number of texts picks the export: start_host passes five, start_join four.
    const std::int32_t result =
        values.size() == 5
            ? f.start_host_v2(values[0].c_str(), values[1].c_str(), values[2].c_str(),
                              values[3].c_str(), values[4].c_str(), error.data(), kErrorBufferSize)
            : f.start_join_v2(values[0].c_str(), values[1].c_str(), values[2].c_str(),
                              values[3].c_str(), error.data(), kErrorBufferSize);
    // Zero is failure. Nothing in the numbering has changed yet, so an earlier session's number
    // stays current and its last result readable.
    if (result == 0) return std::unexpected(start_failure(view_of(error), fallback));
    // Numbers begin at 1. After a second start the current number is 2, and current() turns away
    // calls that still carry 1, so they cannot act on the newer session.
    guard->counter += 1;
    guard->running = true;
    guard->current = guard->counter;
    return static_cast<std::int32_t>(guard->counter);
  }

  Loaded module_;
  core::MarkedLock<Generations> state_;
};

// Interface 3: the module hands out session handles; the launcher keeps nothing.
class HandleSessionAdapter final : public IceTransportOps {
 public:
  // Handles are passed on unchecked, and what a stale one does is up to the module. This adapter
  // adds only text conversion and the shared hold on the library.
  explicit HandleSessionAdapter(Loaded module) : module_(std::move(module)) {}

  std::expected<std::int32_t, std::string> start_host(const std::string& first,
                                                      const std::string& second,
                                                      const std::string& third,
                                                      const std::optional<std::string>& fourth,
                                                      const std::string& fifth) override {
    std::vector<std::string> values;
    // The fourth text is left out because it may be absent. `values` therefore has four entries,
    // and values[3] is the fifth text.
    for (const std::string* text : {&first, &second, &third, &fifth}) {
      auto value = value_to_module_text(*text);
      if (!value) return std::unexpected(std::move(value.error()));
      values.push_back(std::move(*value));
    }
    // An absent fourth text reaches the module as a null pointer, which keeps it distinct from an
    // empty string.
    std::optional<std::string> own_client;
    if (fourth) {
      auto value = value_to_module_text(*fourth);
      if (!value) return std::unexpected(std::move(value.error()));
      own_client = std::move(*value);
    }
    std::array<char, kErrorBufferSize> error{};
    const std::int32_t handle =
        module_->fns.host_open(values[0].c_str(), values[1].c_str(), values[2].c_str(),
                               own_client ? own_client->c_str() : nullptr, values[3].c_str(),
                               error.data(), kErrorBufferSize);
    // Only a positive result is a session handle; zero and negative values are failures. This
    // differs from interface 2, where only zero fails.
    if (handle > 0) return handle;
    return std::unexpected(start_failure(view_of(error), kHostCouldNotStart));
  }
  std::expected<std::int32_t, std::string> start_join(const std::string& first,
                                                      const std::string& second,
                                                      const std::string& third,
                                                      const std::string& fourth) override {
    std::vector<std::string> values;
    for (const std::string* text : {&first, &second, &third, &fourth}) {
      auto value = value_to_module_text(*text);
      if (!value) return std::unexpected(std::move(value.error()));
      values.push_back(std::move(*value));
    }
    std::array<char, kErrorBufferSize> error{};
    const std::int32_t handle =
        module_->fns.join_open(values[0].c_str(), values[1].c_str(), values[2].c_str(),
                               values[3].c_str(), error.data(), kErrorBufferSize);
    if (handle > 0) return handle;
    return std::unexpected(start_failure(view_of(error), kJoinCouldNotStart));
  }
  // Both calls carry the same handle, so a failure code belongs to the session that was waited for
  // and not to another one open at the time.
  ReadyOutcome wait_ready(std::int32_t session, std::uint32_t timeout_ms) override {
    const TransportFunctions& f = module_->fns;
    return wait_with(
        [&](char* text, std::int32_t length) {
          return f.wait_ready_h(session, timeout_ms, text, length);
        },
        [&f, session] { return f.last_session_result_h(session); });
  }
  bool session_running(std::int32_t session) override {
    return module_->fns.session_running_h(session) != 0;
  }
  // Here true means that the module answered 1, whereas the interface 2 adapter answers from its
  // own numbering.
  bool stop_session(std::int32_t session) override {
    return module_->fns.stop_session_h(session) == 1;
  }
  std::int32_t last_session_result(std::int32_t session) override {
    return module_->fns.last_session_result_h(session);
  }
  SignalRead read_signal(std::int32_t session) override {
    const auto read = module_->fns.read_signal_h;
    // The lambda puts the session handle in front, which gives this export the same six-argument
    // form as the interface 2 one and lets both share parse_module_signal.
    return parse_module_signal(
        [read, session](char* a, std::int32_t al, char* k, std::int32_t kl, char* d,
                        std::int32_t dl) { return read(session, a, al, k, kl, d, dl); });
  }
  bool submit_signal(std::int32_t session, const std::string& sender, const std::string& kind,
                     const std::string& data) override {
    auto s = value_to_module_text(sender);
    auto k = value_to_module_text(kind);
    auto d = value_to_module_text(data);
    if (!s || !k || !d) return false;
    return module_->fns.submit_signal_h(session, s->c_str(), k->c_str(), d->c_str()) == 1;
  }
  std::optional<std::string> read_peer_event(std::int32_t session) override {
    const auto read = module_->fns.read_peer_event_h;
    return read_line<kPeerEventSizeV3>(
        [read, session](char* text, std::int32_t length) { return read(session, text, length); });
  }
  std::optional<std::string> read_diagnostic(std::int32_t session) override {
    const auto read = module_->fns.read_diagnostic_h;
    return read_line<kTextBufferSize>(
        [read, session](char* text, std::int32_t length) { return read(session, text, length); });
  }
  // Only the two texts are checked here; the peer id goes to the module as it is. A false result
  // can mean a NUL in a text or a refusal by the module.
  bool add_peer(std::int32_t session, const std::string& account, std::uint64_t peer_id,
                const std::string& transport_key) override {
    auto a = value_to_module_text(account);
    auto k = value_to_module_text(transport_key);
    if (!a || !k) return false;
    return module_->fns.add_peer_h(session, a->c_str(), peer_id, k->c_str()) == 1;
  }
  bool remove_peer(std::int32_t session, const std::string& account,
                   const std::string& reason) override {
    auto a = value_to_module_text(account);
    auto r = value_to_module_text(reason);
    if (!a || !r) return false;
    return module_->fns.remove_peer_h(session, a->c_str(), r->c_str()) == 1;
  }

 private:
  Loaded module_;
};

// Binds every export of `version` in the order loading resolves them; the first one missing
// is named.
std::expected<void, std::string> bind_exports(LoadedTransport& module, std::uint32_t version) {
  TransportFunctions& f = module.fns;
  std::expected<void, std::string> missing;
  // `missing` starts as success, and the first failed lookup stops all later ones. An interface 3
  // module lacking both StopSessionH and AddPeerH is thus reported by the name of StopSessionH.
  const auto need = [&module, &missing](const char* name, auto& slot) {
    if (missing && !module.bind(name, slot)) {
      missing = std::unexpected(transport_export_missing_sentence(name));
    }
  };
  // This group is bound for all supported versions, as TransportModule's plain methods call these
  // exports whichever interface is loaded.
  need("VelmoraTransport_StartHost", f.start_host);
  need("VelmoraTransport_StartJoin", f.start_join);
  need("VelmoraTransport_WaitReady", f.wait_ready);
  need("VelmoraTransport_SessionRunning", f.session_running);
  need("VelmoraTransport_LastSessionResult", f.last_session_result);
  need("VelmoraTransport_StopSession", f.stop_session);
  need("VelmoraTransport_ReadDiagnostic", f.read_diagnostic);
  // Interface 1 takes neither branch, so its V2 and H slots stay null.
  if (version == 2) {
    need("VelmoraTransport_StartHostV2", f.start_host_v2);
    need("VelmoraTransport_StartJoinV2", f.start_join_v2);
    need("VelmoraTransport_ReadSignal", f.read_signal);
    need("VelmoraTransport_SubmitSignal", f.submit_signal);
    need("VelmoraTransport_ReadPeerEvent", f.read_peer_event);
  } else if (version == 3) {
    need("VelmoraTransport_HostOpen", f.host_open);
    need("VelmoraTransport_JoinOpen", f.join_open);
    need("VelmoraTransport_WaitReadyH", f.wait_ready_h);
    need("VelmoraTransport_SessionRunningH", f.session_running_h);
    need("VelmoraTransport_StopSessionH", f.stop_session_h);
    need("VelmoraTransport_LastSessionResultH", f.last_session_result_h);
    need("VelmoraTransport_ReadSignalH", f.read_signal_h);
    need("VelmoraTransport_SubmitSignalH", f.submit_signal_h);
    need("VelmoraTransport_ReadPeerEventH", f.read_peer_event_h);
    need("VelmoraTransport_ReadDiagnosticH", f.read_diagnostic_h);
    need("VelmoraTransport_AddPeerH", f.add_peer_h);
    need("VelmoraTransport_RemovePeerH", f.remove_peer_h);
  }
  need("VelmoraTransport_Shutdown", f.shutdown);
  need("VelmoraTransport_PeerId", f.peer_id);
  need("VelmoraTransport_NetworkingReady", f.networking_ready);
  need("VelmoraTransport_Initialize", f.initialize);
  return missing;
}

// A peer id of 0 means that there is none yet and becomes an empty optional. The module is asked
// on each call, so a later status can show networking that was not ready at load time.
TransportStartResult status_of(const LoadedTransport& module) {
  const std::uint64_t peer = module.fns.peer_id();
  return TransportStartResult{.peer_id = peer == 0 ? std::nullopt : std::optional(peer),
                              .relay_ready = module.fns.networking_ready() != 0};
}

}  // namespace

// ---------------------------------------------------------------------------------------------

// Reads with `read` until it yields nothing, at most `limit` items; empty while the ICE transport
// is unavailable.
template <class Read>
auto TransportModule::drain_ice(std::uint32_t handle, std::size_t limit, Read read) -> std::vector<
    typename std::invoke_result_t<Read, IceTransportOps&, std::int32_t>::value_type> {
  std::vector<typename std::invoke_result_t<Read, IceTransportOps&, std::int32_t>::value_type>
      items;
  // The adapter is fetched once and the reads then run without the state lock. A shutdown during
  // the drain leaves the library loaded until `ops` is released. Each reason for having no adapter
  // gives the same empty list.
  auto ops = ice_transport_ops();
  if (!ops) return items;
  // The limit is tested before the read, so no item is taken from the module and then dropped.
  while (items.size() < limit) {
    auto item = read(**ops, static_cast<std::int32_t>(handle));
    if (!item) break;
    items.push_back(std::move(*item));
  }
  return items;
}

TransportModule::TransportModule(TransportModuleEnv env) : env_(std::move(env)) {}

TransportModule::~TransportModule() = default;

// Without a flag in the environment the launcher counts as not closing.
bool TransportModule::closing() const {
  return env_.launcher_closing != nullptr && env_.launcher_closing->load();
}

// The line is dropped silently when either callback is missing or no session log folder is known.
void TransportModule::write_log(std::string_view line) const {
  if (!env_.session_log_folder || !env_.append_log) return;
  if (auto folder = env_.session_log_folder()) env_.append_log(*folder, line);
}

// Returns the current status if a module is already loaded; `file` is then not looked at, so a
// different file takes effect only after a shutdown. Otherwise it loads the file once any earlier
// library is gone.
std::expected<TransportStartResult, std::string> TransportModule::load_transport_module(
    const TransportModuleFile& file) {
  for (;;) {
    if (closing()) return std::unexpected(std::string(kTransportClosing));
    {
      auto guard = state_.lock();
      if (guard.marked()) return std::unexpected(std::string(kTransportStateUnavailable));
      // Checked again because the flag can be raised while this thread waits for the lock.
      if (closing()) return std::unexpected(std::string(kTransportClosing));
      if (guard->loaded) return status_of(*guard->loaded);
      bool unloading = false;
      {
        // The live mutex is taken while the state lock is held. Keep this order: taking the state
        // lock while holding the live mutex could deadlock.
        std::lock_guard count(live_->mutex);
        unloading = live_->count > 0;
      }
      // A count above zero with nothing loaded means that a shut-down library is still in use by a
      // running call. Loading happens under the state lock, so a second caller finds the finished
      // module and doesn't load it again.
      if (!unloading) return load_locked(*guard, file);
    }
    // A library on its way out (a call still running in it) is waited for, without the lock.
    std::unique_lock wait(live_->mutex);
    // Once the old library is gone the outer loop starts over, since another thread may have
    // loaded a module in the meantime.
    while (live_->count > 0 && !closing()) {
      // The wait is cut into 50 ms steps because the closing flag is a plain atomic that doesn't
      // signal `gone`.
      live_->gone.wait_for(wait, std::chrono::milliseconds(50));
    }
  }
}

// The caller must hold the state lock and pass an empty state. `state` is written only after every
// step has succeeded; an earlier return drops the local module, which unloads the library and
// takes it out of the count.
std::expected<TransportStartResult, std::string> TransportModule::load_locked(
    State& state, const TransportModuleFile& file) {
  auto library = platform::ModuleLibrary::load_verified(
      file.game_folder, file.name, {.sha256 = file.sha256, .after_check = env_.after_check});
  if (!library) {
    // Only a missing file has its own sentence; the other load failures share one.
    if (library.error().kind == platform::ModuleLoadFailure::missing) {
      return std::unexpected(std::string(kTransportModuleMissing));
    }
    return std::unexpected(std::string(kTransportModuleLoadFailed));
  }
  {
    // Counted as soon as the library is loaded and before the checks that can return early, so
    // each count has a matching release through the token below.
    std::lock_guard count(live_->mutex);
    live_->count += 1;
  }
  // Counts the library gone once LoadedTransport has unloaded it.
  std::shared_ptr<void> live_token(nullptr, [live = live_](void*) {
    {
      // The token points to null, but a shared_ptr created with a deleter runs it for a null
      // pointer too. The deleter has its own copy of live_, so it doesn't reach back into this
      // TransportModule.
      std::lock_guard count(live->mutex);
      live->count -= 1;
    }
    live->gone.notify_all();
  });
  auto module = std::make_shared<LoadedTransport>(std::move(*library), std::move(live_token));

  // The version has to be known first, since it decides which further exports are needed.
  if (!module->bind("VelmoraTransport_AbiVersion", module->fns.abi_version)) {
    return std::unexpected(transport_export_missing_sentence("VelmoraTransport_AbiVersion"));
  }
  const std::uint32_t version = module->fns.abi_version();
  if (version < kMinTransportInterface || version > kMaxTransportInterface) {
    return std::unexpected(transport_abi_mismatch_sentence(version));
  }
  if (auto bound = bind_exports(*module, version); !bound) {
    return std::unexpected(std::move(bound.error()));
  }
  std::array<char, kErrorBufferSize> error{};
  // Zero is failure. Peer id and networking state are read only after this call has succeeded.
  if (module->fns.initialize(error.data(), kErrorBufferSize) == 0) {
    return std::unexpected(start_failure(view_of(error), kTransportCouldNotStart));
  }
  const TransportStartResult status = status_of(*module);
  state.interface_version = version;
  // For version 1 no adapter is made, and ice_transport_ops then answers with kNotIceTransport.
  if (version == 2) state.ice = std::make_shared<SingleSessionAdapter>(module);
  if (version == 3) state.ice = std::make_shared<HandleSessionAdapter>(module);
  // Moved last, because the status and the adapters above still need `module`.
  state.loaded = std::move(module);
  return status;
}

void TransportModule::shutdown_transport_module() {
  // Taken before the lock, so elapsedMs also includes the time spent waiting for it.
  const auto started = env_.clock->steady_now();
  State taken;
  {
    auto guard = state_.lock();
    // Swapping in an empty state makes the module unavailable to new operations at once. The slow
    // part then runs outside the lock, so it doesn't hold them up. With a marked lock nothing is
    // taken and the log says that nothing was loaded.
    if (!guard.marked()) taken = std::exchange(*guard, State{});
  }
  if (!taken.loaded) {
    write_log("co-op transport shutdown: nothing loaded");
    return;
  }
  // A thread in wait_transport_ready may still be inside the module at this point; its shared
  // pointer keeps the code loaded until it returns.
  taken.loaded->fns.shutdown();
  // The library itself goes when the last operation still using it has returned.
  taken.ice.reset();
  taken.loaded.reset();
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(env_.clock->steady_now() - started);
  write_log("co-op transport shutdown complete (native worker joined, module unloaded) elapsedMs=" +
            std::to_string(elapsed.count()));
}

TransportModuleInfo TransportModule::transport_module_info() {
  auto guard = state_.lock();
  if (guard.marked() || !guard->loaded) return {};
  return {.loaded = true, .interface_version = guard->interface_version};
}

TransportPeerStatus TransportModule::transport_peer_status() {
  auto guard = state_.lock();
  if (guard.marked() || !guard->loaded) return {};
  // Asked under the state lock, so shutdown cannot take the module away during the calls.
  const TransportStartResult status = status_of(*guard->loaded);
  return {.loaded = true, .peer_id = status.peer_id, .networking_ready = status.relay_ready};
}

// Uses the plain export, which exists in each supported interface and returns no session number;
// the plain wait, stop and status methods go with it. The lock is held throughout the start, and
// all paths are converted before the module is called.
std::expected<void, std::string> TransportModule::start_host_connection(
    const std::filesystem::path& first, const std::filesystem::path& second,
    const std::filesystem::path& third, const std::filesystem::path& fourth) {
  auto guard = state_.lock();
  if (guard.marked()) return std::unexpected(std::string(kTransportStateUnavailable));
  if (!guard->loaded) return std::unexpected(std::string(kNotRunningStartAgain));
  std::vector<std::string> texts;
  for (const auto* path : {&first, &second, &third, &fourth}) {
    auto text = path_to_module_text(*path);
    if (!text) return std::unexpected(std::move(text.error()));
    texts.push_back(std::move(*text));
  }
  std::array<char, kErrorBufferSize> error{};
  // Nonzero is success here, unlike host_open, where a negative result is a failure.
  if (guard->loaded->fns.start_host(texts[0].c_str(), texts[1].c_str(), texts[2].c_str(),
                                    texts[3].c_str(), error.data(), kErrorBufferSize) != 0) {
    return {};
  }
  return std::unexpected(start_failure(view_of(error), kHostCouldNotStart));
}

std::expected<void, std::string> TransportModule::start_join_connection(
    const std::filesystem::path& first, const std::filesystem::path& second,
    const std::filesystem::path& third) {
  auto guard = state_.lock();
  if (guard.marked()) return std::unexpected(std::string(kTransportStateUnavailable));
  if (!guard->loaded) return std::unexpected(std::string(kNotRunningStartAgain));
  std::vector<std::string> texts;
  for (const auto* path : {&first, &second, &third}) {
    auto text = path_to_module_text(*path);
    if (!text) return std::unexpected(std::move(text.error()));
    texts.push_back(std::move(*text));
  }
  std::array<char, kErrorBufferSize> error{};
  if (guard->loaded->fns.start_join(texts[0].c_str(), texts[1].c_str(), texts[2].c_str(),
                                    error.data(), kErrorBufferSize) != 0) {
    return {};
  }
  return std::unexpected(start_failure(view_of(error), kJoinCouldNotStart));
}

// Takes a shared pointer and gives the lock back before waiting. If it kept the lock,
// stop_transport_session and the status calls would be stuck until the wait ended, possibly for
// the whole timeout.
std::expected<std::string, std::string> TransportModule::wait_transport_ready(
    std::chrono::nanoseconds timeout) {
  Loaded module;
  {
    auto guard = state_.lock();
    if (!guard.marked()) module = guard->loaded;
  }
  if (!module) return std::unexpected(std::string(kNotRunning));
  const std::uint32_t ms = transport_timeout_milliseconds(timeout);
  const TransportFunctions& f = module->fns;
  const ReadyOutcome outcome =
      wait_with([&](char* text, std::int32_t length) { return f.wait_ready(ms, text, length); },
                [&f] { return f.last_session_result(); });
  switch (outcome.kind) {
    case ReadyOutcome::Kind::ready:
      return outcome.text;
    case ReadyOutcome::Kind::timed_out:
      return std::unexpected(std::string(kTimedOutBeforeReady));
    case ReadyOutcome::Kind::failed:
      break;
  }
  return std::unexpected(failed_before_ready_sentence(outcome.text, outcome.code));
}

bool TransportModule::transport_session_running() {
  auto guard = state_.lock();
  return !guard.marked() && guard->loaded && guard->loaded->fns.session_running() != 0;
}

// Does nothing when no module is loaded, so it can be called without checking first.
void TransportModule::stop_transport_session() {
  auto guard = state_.lock();
  if (!guard.marked() && guard->loaded) guard->loaded->fns.stop_session();
}

std::vector<std::string> TransportModule::read_transport_diagnostics() {
  std::vector<std::string> lines;
  auto guard = state_.lock();
  if (guard.marked() || !guard->loaded) return lines;
  // This drain keeps the state lock for all of its reads, up to 256, while drain_ice releases it
  // before the first.
  const auto read = guard->loaded->fns.read_diagnostic;
  while (lines.size() < kMaxDiagnosticsPerRead) {
    auto line = read_line<kTextBufferSize>(read);
    if (!line) break;
    lines.push_back(std::move(*line));
  }
  return lines;
}

// The returned pointer keeps the library loaded after a shutdown. Callers should let go of it
// soon, because load_transport_module waits until the old library is gone.
std::expected<std::shared_ptr<IceTransportOps>, std::string> TransportModule::ice_transport_ops() {
  auto guard = state_.lock();
  if (guard.marked()) return std::unexpected(std::string(kTransportStateUnavailable));
  if (!guard->loaded) return std::unexpected(std::string(kNotRunningStartAgain));
  if (!guard->ice) return std::unexpected(std::string(kNotIceTransport));
  return guard->ice;
}

std::vector<TransportSignal> TransportModule::read_ice_signals(std::uint32_t handle) {
  return drain_ice(
      handle, kMaxSignalsPerRead,
      [](IceTransportOps& ops, std::int32_t session) -> std::optional<TransportSignal> {
        // A failed read ends the drain just as an empty one does; the signals already collected
        // are still returned.
        SignalRead read = ops.read_signal(session);
        if (read.kind != SignalRead::Kind::signal) return std::nullopt;
        return std::move(read.signal);
      });
}

std::vector<std::string> TransportModule::read_ice_peer_events(std::uint32_t handle) {
  return drain_ice(handle, kMaxPeerEventsPerRead, [](IceTransportOps& ops, std::int32_t session) {
    return ops.read_peer_event(session);
  });
}

std::vector<std::string> TransportModule::read_ice_diagnostics(std::uint32_t handle) {
  return drain_ice(handle, kMaxDiagnosticsPerRead, [](IceTransportOps& ops, std::int32_t session) {
    return ops.read_diagnostic(session);
  });
}

}  // namespace ql::coop
