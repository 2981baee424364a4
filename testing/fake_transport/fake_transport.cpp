// A co-op transport module for tests and the sandbox. It exports the functions of one interface
// version (FAKE_TRANSPORT_ABI) from the launcher's own header and answers from a script:
//
//   QL_FAKE_TRANSPORT_SCRIPT   a file of lines "<word> <rest>", read at Initialize:
//     peer_id <n>                the module's peer id (default 7001; 0: none)
//     networking_ready <0|1>     default 1
//     ready_line <text>          what a successful wait writes (default below)
//     wait <result> <text>       queued outcomes of the next waits (result 0, 1 or any other)
//     wait_blocks                waits block until the session is stopped (StopSession or
//                                StopSessionH), then fail with "stopped" and code -2
//     start_fail <text>          the next start fails with this message (empty: none)
//     session_running <0|1>      what SessionRunning answers while a session was started
//     last_result <n>            default 0
//     signal <account>|<kind>|<data>, peer_event <text>, diagnostic <text>   queued output
//     signal_failure             queued: that read reports a module failure
//   QL_FAKE_TRANSPORT_JOURNAL  a file that gets one line per call with its arguments.
//
// Texts in the script may hold \xNN escapes (raw bytes) and \s (a space). Variants leave out
// an export (FAKE_TRANSPORT_OMIT_<name>) or fail Initialize (FAKE_TRANSPORT_INIT_FAILS=1 with an
// empty message, =2 with "  The relay refused this PC.\n").
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

#include "coop/transport_abi.h"

#if defined(_WIN32)
#define FAKE_TRANSPORT_EXPORT __declspec(dllexport)
#else
#define FAKE_TRANSPORT_EXPORT __attribute__((visibility("default")))
#endif

#ifndef FAKE_TRANSPORT_ABI
// Interface 1 has just the functions outside the version blocks; 2 and 3 each add their own block
// to those.
#define FAKE_TRANSPORT_ABI 1
#endif

namespace {

constexpr char kDefaultReadyLine[] =
    "localHost=127.0.0.1 localPort=47001 relayReady=1 routePolicy=AUTOMATIC ice=automatic";

// One answer for read_signal_now: three texts, or a failed read that delivers none of them.
struct FakeSignal {
  std::string account;
  std::string kind;
  std::string data;
  bool failure = false;  // this read reports a module failure
};

// The member defaults hold for any word the script leaves out. Initialize replaces the whole
// object, so nothing carries over from an earlier script.
struct FakeScript {
  std::uint64_t peer_id = 7001;
  std::int32_t networking_ready = 1;
  std::string ready_line = kDefaultReadyLine;
  // Result and text of the coming waits, taken from the front. Once this is empty, waits succeed
  // with ready_line.
  std::deque<std::pair<std::int32_t, std::string>> waits;
  bool wait_blocks = false;
  // Optional rather than a plain string, because an empty message is a failure too.
  std::optional<std::string> start_fail;
  std::int32_t session_running = 1;
  std::int32_t last_result = 0;
  std::deque<FakeSignal> signals;
  std::deque<std::string> peer_events;
  std::deque<std::string> diagnostics;
};

// The one session of the module, shared by all exports whatever handle they are given. The mutex
// guards the script as well as the flags, since reads consume its queues.
struct FakeState {
  std::mutex mutex;
  std::condition_variable stopped;
  FakeScript script;
  bool session_started = false;
  bool stop_requested = false;
  // The last handle given out. It is raised before use, so the first is 1 and 0 stays free to mean
  // a failed start. Initialize does not reset it, so a handle is not reused after a second
  // Initialize.
  std::int32_t next_handle = 0;
};

FakeState& fake_state() {
  static FakeState state;
  return state;
}

// Decodes in one pass: `a\sb\x41` becomes "a bA". A backslash that starts neither escape is copied
// as it stands, and so is a `\x` with fewer than two characters after it.
std::string unescape_fake_text(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 's') {
      out.push_back(' ');
      ++i;
    } else if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16)));
      // Skips three characters, and the loop's own step skips the fourth: `\x41` at index 0 goes
      // on at index 4.
      i += 3;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Opens and closes the file for each line, so the line has been handed to the system before the
// call goes on, and a test can read it while a later wait still blocks.
void journal(const std::string& line) {
  const char* path = std::getenv("QL_FAKE_TRANSPORT_JOURNAL");
  if (path == nullptr) return;
  std::ofstream out(path, std::ios::app | std::ios::binary);
  out << line << '\n';
}

// Keeps a null argument apart from an empty one in the journal, and avoids building a std::string
// from a null pointer, which is undefined.
std::string text_or_null(const char* text) {
  return text == nullptr ? "(null)" : text;
}

// Runs with the state's mutex held by Initialize. Without the variable, or when the file cannot be
// opened, the defaults stay. Lines with an unknown word match no branch and are ignored. Marked
// maybe_unused because variants that fail or omit Initialize have no caller for it.
[[maybe_unused]] void read_fake_script(FakeScript& script) {
  const char* path = std::getenv("QL_FAKE_TRANSPORT_SCRIPT");
  if (path == nullptr) return;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    // Without a space `find` gives npos, so the whole line is the word and the rest is empty.
    // Escapes are decoded before the rest is split further, so an escaped space or bar separates
    // like a plain one.
    const std::size_t space = line.find(' ');
    const std::string word = line.substr(0, space);
    const std::string rest =
        space == std::string::npos ? std::string() : unescape_fake_text(line.substr(space + 1));
    if (word == "peer_id") script.peer_id = std::stoull(rest);
    if (word == "networking_ready") script.networking_ready = std::stoi(rest);
    if (word == "ready_line") script.ready_line = rest;
    if (word == "wait") {
      // "0 relay busy" queues result 0 with "relay busy"; "1" alone queues result 1 with an empty
      // text.
      const std::size_t gap = rest.find(' ');
      script.waits.emplace_back(std::stoi(rest.substr(0, gap)),
                                gap == std::string::npos ? std::string() : rest.substr(gap + 1));
    }
    // The word alone switches this on; whatever follows it is not looked at.
    if (word == "wait_blocks") script.wait_blocks = true;
    if (word == "start_fail") script.start_fail = rest;
    if (word == "session_running") script.session_running = std::stoi(rest);
    if (word == "last_result") script.last_result = std::stoi(rest);
    if (word == "signal") {
      // Only the first two bars split: "7|offer|a|b" has them at 1 and 7, which gives account "7",
      // kind "offer" (7 - 1 - 1 = 5 characters) and data "a|b".
      const std::size_t first = rest.find('|');
      const std::size_t second = rest.find('|', first + 1);
      script.signals.push_back({.account = rest.substr(0, first),
                                .kind = rest.substr(first + 1, second - first - 1),
                                .data = rest.substr(second + 1)});
    }
    if (word == "peer_event") script.peer_events.push_back(rest);
    if (word == "diagnostic") script.diagnostics.push_back(rest);
    // Shares the queue with the signals, so the failure comes at its place in script order.
    if (word == "signal_failure")
      script.signals.push_back({.account = {}, .kind = {}, .data = {}, .failure = true});
  }
}

// Copies as much of `text` as fits, without a NUL when it fills the buffer.
void fill(char* buffer, std::int32_t length, const std::string& text) {
  // The length check must come before the copy: a negative length converted to size_t would become
  // huge and no longer limit it.
  if (buffer == nullptr || length <= 0) return;
  // Writes the text's bytes and nothing after them, so the caller must zero the buffer to find the
  // end of a shorter text. With length 4, "ready" is cut to "read"; with length 8, the last three
  // bytes keep their old content.
  std::memcpy(buffer, text.data(), std::min<std::size_t>(text.size(), length));
}

// The common path of every start function. The call is journaled first, so refused starts show up
// too. Returns a new handle, or 0 with the message in `error`.
std::int32_t start_session(const std::string& call, char* error, std::int32_t length) {
  journal(call);
  FakeState& s = fake_state();
  std::lock_guard lock(s.mutex);
  if (s.script.start_fail) {
    fill(error, length, *s.script.start_fail);
    // Spends the failure, so the start after this one succeeds unless Initialize loads the script
    // again.
    s.script.start_fail.reset();
    return 0;
  }
  s.session_started = true;
  // Clears the stop of an earlier session; otherwise a blocking wait in the new one would return
  // at once.
  s.stop_requested = false;
  return ++s.next_handle;
}

// Picks the outcome in a fixed order: block if scripted, else the next queued result, else the
// ready line. The timeout is only journaled, so a wait either returns at once or lasts until a
// stop, however short the timeout.
std::int32_t wait_session(std::uint32_t timeout_ms, char* text, std::int32_t length) {
  journal("WaitReady " + std::to_string(timeout_ms));
  FakeState& s = fake_state();
  std::unique_lock lock(s.mutex);
  if (s.script.wait_blocks) {
    // Gives up the mutex while it sleeps, which lets stop_session_now take it. The predicate
    // covers spurious wakeups and a stop that came before the wait began.
    s.stopped.wait(lock, [&s] { return s.stop_requested; });
    fill(text, length, "stopped");
    // Seen by later LastSessionResult calls. A new start does not reset it; Initialize does.
    s.script.last_result = -2;
    return 2;
  }
  if (!s.script.waits.empty()) {
    // The binding is a copy, so both values outlive the pop.
    auto [result, line] = s.script.waits.front();
    s.script.waits.pop_front();
    fill(text, length, line);
    return result;
  }
  fill(text, length, s.script.ready_line);
  return 1;
}

void stop_session_now() {
  FakeState& s = fake_state();
  {
    std::lock_guard lock(s.mutex);
    // Set under the mutex, so a waiter cannot miss it between testing the predicate and going to
    // sleep.
    s.stop_requested = true;
    s.session_started = false;
  }
  // Notified after the lock is released, so a woken wait can take the mutex straight away.
  s.stopped.notify_all();
}

// Returns 1 with the oldest text or 0 when there is none. `queue` must belong to fake_state(),
// whose mutex is the one locked here. An entry is removed even when the buffer was too short for
// it, so the cut part is gone.
std::int32_t read_queued(std::deque<std::string>& queue, char* text, std::int32_t length) {
  std::lock_guard lock(fake_state().mutex);
  if (queue.empty()) return 0;
  fill(text, length, queue.front());
  queue.pop_front();
  return 1;
}

// Returns 1 with a signal, 0 when none is queued and -1 for a scripted failure. Marked
// maybe_unused because interface 1 exports no signal reader.
[[maybe_unused]] std::int32_t read_signal_now(char* account, std::int32_t account_length,
                                              char* kind, std::int32_t kind_length, char* data,
                                              std::int32_t data_length) {
  FakeState& s = fake_state();
  std::lock_guard lock(s.mutex);
  if (s.script.signals.empty()) return 0;
  const FakeSignal signal = s.script.signals.front();
  s.script.signals.pop_front();
  // The entry is already popped, so the next read moves on to the signal behind it. The buffers
  // stay untouched.
  if (signal.failure) return -1;
  fill(account, account_length, signal.account);
  fill(kind, kind_length, signal.kind);
  fill(data, data_length, signal.data);
  return 1;
}

}  // namespace

extern "C" {

#ifndef FAKE_TRANSPORT_OMIT_AbiVersion
FAKE_TRANSPORT_EXPORT uint32_t VelmoraTransport_AbiVersion(void) {
  return FAKE_TRANSPORT_ABI;
}
#endif

#ifndef FAKE_TRANSPORT_OMIT_Initialize
// The journal line is written in every variant. The failing ones stop before the state is touched
// and the script is read; variant 1 leaves the error buffer as the caller passed it.
FAKE_TRANSPORT_EXPORT int32_t VelmoraTransport_Initialize(char* error, int32_t error_length) {
  journal("Initialize");
#if defined(FAKE_TRANSPORT_INIT_FAILS) && FAKE_TRANSPORT_INIT_FAILS == 2
  fill(error, error_length, "  The relay refused this PC.\n");
  return 0;
#elif defined(FAKE_TRANSPORT_INIT_FAILS)
  (void)error;
  (void)error_length;
  return 0;
#else
  (void)error;
  (void)error_length;
  FakeState& s = fake_state();
  std::lock_guard lock(s.mutex);
  // Starts from a fresh script because reading one appends to its queues; leftovers of an earlier
  // run would otherwise be answered first.
  s.script = FakeScript{};
  s.session_started = false;
  s.stop_requested = false;
  read_fake_script(s.script);
  return 1;
#endif
}
#endif

// Leaves no journal line, like the other state queries and the queue reads. The journal holds the
// calls to initialize, start, wait, stop, submit signals, change peers and shut down.
FAKE_TRANSPORT_EXPORT int32_t VelmoraTransport_NetworkingReady(void) {
  std::lock_guard lock(fake_state().mutex);
  return fake_state().script.networking_ready;
}

FAKE_TRANSPORT_EXPORT uint64_t VelmoraTransport_PeerId(void) {
  std::lock_guard lock(fake_state().mutex);
  return fake_state().script.peer_id;
}

// Only journaled: it neither ends the session nor releases a blocked wait, which takes a stop
// call.
FAKE_TRANSPORT_EXPORT void VelmoraTransport_Shutdown(void) {
  journal("Shutdown");
}

#ifndef FAKE_TRANSPORT_OMIT_StartHost
FAKE_TRANSPORT_EXPORT int32_t VelmoraTransport_StartHost(const char* admission_key,
                                                         const char* bridge_config,
                                                         const char* capability, const char* ticket,
                                                         char* error, int32_t error_length) {
  // The comparison reduces the handle to 1 or 0, so a third successful start still returns 1
  // rather than 3.
  return start_session("StartHost " + text_or_null(admission_key) + "|" +
                           text_or_null(bridge_config) + "|" + text_or_null(capability) + "|" +
                           text_or_null(ticket),
                       error, error_length) != 0;
}
#endif

FAKE_TRANSPORT_EXPORT int32_t VelmoraTransport_StartJoin(const char* first, const char* second,
                                                         const char* third, char* error,
                                                         int32_t error_length) {
  return start_session("StartJoin " + text_or_null(first) + "|" + text_or_null(second) + "|" +
                           text_or_null(third),
                       error, error_length) != 0;
}

FAKE_TRANSPORT_EXPORT int32_t VelmoraTransport_WaitReady(uint32_t timeout_ms, char* text,
                                                         int32_t text_length) {
  return wait_session(timeout_ms, text, text_length);
}

FAKE_TRANSPORT_EXPORT int32_t VelmoraTransport_SessionRunning(void) {
  std::lock_guard lock(fake_state().mutex);
  // Before a start and after a stop the answer is 0 whatever the script says. `session_running 0`
  // makes a started session look as if it had ended by itself.
  return fake_state().session_started ? fake_state().script.session_running : 0;
}

FAKE_TRANSPORT_EXPORT int32_t VelmoraTransport_LastSessionResult(void) {
  std::lock_guard lock(fake_state().mutex);
  return fake_state().script.last_result;
}

FAKE_TRANSPORT_EXPORT void VelmoraTransport_StopSession(void) {
  journal("StopSession");
  stop_session_now();
}

FAKE_TRANSPORT_EXPORT int32_t VelmoraTransport_ReadDiagnostic(char* text, int32_t text_length) {
  // Only the queue's address is taken here without the lock; read_queued looks inside it under the
  // mutex.
  return read_queued(fake_state().script.diagnostics, text, text_length);
}

#if FAKE_TRANSPORT_ABI == 2
FAKE_TRANSPORT_EXPORT int32_t VelmoraTransport_StartHostV2(const char* first, const char* second,
                                                           const char* third, const char* fourth,
                                                           const char* fifth, char* error,
                                                           int32_t error_length) {
  return start_session("StartHostV2 " + text_or_null(first) + "|" + text_or_null(second) + "|" +
                           text_or_null(third) + "|" + text_or_null(fourth) + "|" +
                           text_or_null(fifth),
                       error, error_length) != 0;
}

FAKE_TRANSPORT_EXPORT int32_t VelmoraTransport_StartJoinV2(const char* first, const char* second,
                                                           const char* third, const char* fourth,
                                                           char* error, int32_t error_length) {
  return start_session("StartJoinV2 " + text_or_null(first) + "|" + text_or_null(second) + "|" +
                           text_or_null(third) + "|" + text_or_null(fourth),
                       error, error_length) != 0;
}

FAKE_TRANSPORT_EXPORT int32_t VelmoraTransport_ReadSignal(char* account, int32_t account_length,
                                                          char* kind, int32_t kind_length,
                                                          char* data, int32_t data_length) {
  return read_signal_now(account, account_length, kind, kind_length, data, data_length);
}

// Accepts and journals the signal without queuing it, so it never comes back through ReadSignal.
FAKE_TRANSPORT_EXPORT int32_t VelmoraTransport_SubmitSignal(const char* sender, const char* kind,
                                                            const char* data) {
  journal("SubmitSignal " + text_or_null(sender) + "|" + text_or_null(kind) + "|" +
          text_or_null(data));
  return 1;
}

#ifndef FAKE_TRANSPORT_OMIT_ReadPeerEvent
FAKE_TRANSPORT_EXPORT int32_t VelmoraTransport_ReadPeerEvent(char* text, int32_t text_length) {
  return read_queued(fake_state().script.peer_events, text, text_length);
}
#endif
#endif

#if FAKE_TRANSPORT_ABI == 3
// Returns the handle itself, unlike the StartHost functions: 1 for the first successful start, 2
// for the next, 0 for a failure.
FAKE_TRANSPORT_EXPORT int32_t VelmoraTransport_HostOpen(const char* first, const char* second,
                                                        const char* third,
                                                        const char* fourth_or_null,
                                                        const char* fifth, char* error,
                                                        int32_t error_length) {
  return start_session("HostOpen " + text_or_null(first) + "|" + text_or_null(second) + "|" +
                           text_or_null(third) + "|" + text_or_null(fourth_or_null) + "|" +
                           text_or_null(fifth),
                       error, error_length);
}

FAKE_TRANSPORT_EXPORT int32_t VelmoraTransport_JoinOpen(const char* first, const char* second,
                                                        const char* third, const char* fourth,
                                                        char* error, int32_t error_length) {
  return start_session("JoinOpen " + text_or_null(first) + "|" + text_or_null(second) + "|" +
                           text_or_null(third) + "|" + text_or_null(fourth),
                       error, error_length);
}

FAKE_TRANSPORT_EXPORT int32_t VelmoraTransport_WaitReadyH(int32_t handle, uint32_t timeout_ms,
                                                          char* text, int32_t text_length) {
  // A call leaves two journal lines, because wait_session adds its own: "WaitReadyH 1", then
  // "WaitReady 500" for a timeout of 500.
  journal("WaitReadyH " + std::to_string(handle));
  return wait_session(timeout_ms, text, text_length);
}

FAKE_TRANSPORT_EXPORT int32_t VelmoraTransport_SessionRunningH(int32_t handle) {
  (void)handle;
  // The called export locks the mutex, which is not recursive, so it must not be held here.
  return VelmoraTransport_SessionRunning();
}

// Stops the one session whatever the handle, and returns 1 even when none was started.
FAKE_TRANSPORT_EXPORT int32_t VelmoraTransport_StopSessionH(int32_t handle) {
  journal("StopSessionH " + std::to_string(handle));
  stop_session_now();
  return 1;
}

FAKE_TRANSPORT_EXPORT int32_t VelmoraTransport_LastSessionResultH(int32_t handle) {
  (void)handle;
  return VelmoraTransport_LastSessionResult();
}

FAKE_TRANSPORT_EXPORT int32_t VelmoraTransport_ReadSignalH(int32_t handle, char* account,
                                                           int32_t account_length, char* kind,
                                                           int32_t kind_length, char* data,
                                                           int32_t data_length) {
  (void)handle;
  return read_signal_now(account, account_length, kind, kind_length, data, data_length);
}

FAKE_TRANSPORT_EXPORT int32_t VelmoraTransport_SubmitSignalH(int32_t handle, const char* sender,
                                                             const char* kind, const char* data) {
  journal("SubmitSignalH " + std::to_string(handle) + " " + text_or_null(sender) + "|" +
          text_or_null(kind) + "|" + text_or_null(data));
  return 1;
}

FAKE_TRANSPORT_EXPORT int32_t VelmoraTransport_ReadPeerEventH(int32_t handle, char* text,
                                                              int32_t text_length) {
  (void)handle;
  // Peer events come from the script alone; AddPeerH and RemovePeerH queue none.
  return read_queued(fake_state().script.peer_events, text, text_length);
}

FAKE_TRANSPORT_EXPORT int32_t VelmoraTransport_ReadDiagnosticH(int32_t handle, char* text,
                                                               int32_t text_length) {
  (void)handle;
  return read_queued(fake_state().script.diagnostics, text, text_length);
}

// Keeps no list of peers: the journal line is the only trace, such as "AddPeerH 1 anna|7002|key",
// with the peer id in decimal.
FAKE_TRANSPORT_EXPORT int32_t VelmoraTransport_AddPeerH(int32_t handle, const char* account,
                                                        uint64_t peer_id,
                                                        const char* transport_key) {
  journal("AddPeerH " + std::to_string(handle) + " " + text_or_null(account) + "|" +
          std::to_string(peer_id) + "|" + text_or_null(transport_key));
  return 1;
}

// Returns 1 for an account that was never added too, since there is no list to check it against.
FAKE_TRANSPORT_EXPORT int32_t VelmoraTransport_RemovePeerH(int32_t handle, const char* account,
                                                           const char* reason) {
  journal("RemovePeerH " + std::to_string(handle) + " " + text_or_null(account) + "|" +
          text_or_null(reason));
  return 1;
}
#endif

}  // extern "C"
