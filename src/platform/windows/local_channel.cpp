// The per-user local channel on Windows: a named pipe whose name carries the user's SID and a
// digest of the channel's folder, made with an access list that lets only this user open it and
// FILE_FLAG_FIRST_PIPE_INSTANCE (a pipe of that name made first by someone else is not joined). A
// lock on "<name>.lock" in the folder orders two starts at the same moment: one listens, the other
// connects. Both sides check that the process at the other end runs as this user. The listener
// serves its peers with overlapped reads, each peer on an instance of its own.
#include "platform/local_channel.hpp"

// clang-format off
#include <windows.h>
#include <sddl.h>
// clang-format on

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <list>
#include <optional>
#include <utility>
#include <vector>

#include "platform/folders.hpp"
#include "platform/windows/current_user.hpp"
#include "platform/windows/wide_text.hpp"

namespace ql::platform {

namespace {

// The one byte that tells a peer its line was taken.
constexpr char kChannelAcknowledgement = '1';
constexpr DWORD kChannelBuffer = 64 * 1024;

void close_channel_handle(HANDLE& handle) {
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  handle = nullptr;
}

// A handle closed when dropped.
class ChannelHandle {
 public:
  ChannelHandle() = default;
  explicit ChannelHandle(HANDLE handle) : handle_(handle) {}
  ChannelHandle(ChannelHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  ChannelHandle& operator=(ChannelHandle&& other) noexcept {
    if (this != &other) {
      close_channel_handle(handle_);
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  ChannelHandle(const ChannelHandle&) = delete;
  ChannelHandle& operator=(const ChannelHandle&) = delete;
  ~ChannelHandle() { close_channel_handle(handle_); }
  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_ = nullptr;
};

DWORD channel_wait_ms(std::chrono::milliseconds time_out) {
  return static_cast<DWORD>(std::clamp<long long>(time_out.count(), 0, 24LL * 3600 * 1000));
}

// "\\.\pipe\ql-channel-<SID>-<digest of the folder>-<name>": per user, per folder.
std::expected<std::wstring, OsError> channel_pipe_name(const std::filesystem::path& folder,
                                                       std::string_view name) {
  auto sid = current_user_sid();
  if (!sid) return std::unexpected(sid.error());
  wchar_t* sid_text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<PSID>(sid->data()), &sid_text))
    return std::unexpected(last_os_error());
  std::wstring pipe = L"\\\\.\\pipe\\ql-channel-";
  pipe += sid_text;
  LocalFree(sid_text);
  // FNV-1a over the folder's path, folded to lower case as the file system compares it.
  std::uint64_t digest = 0xcbf29ce484222325ULL;
  for (const char c : ascii_lower(to_utf8(std::filesystem::absolute(folder).wstring()))) {
    digest ^= static_cast<unsigned char>(c);
    digest *= 0x100000001b3ULL;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(digest));
  pipe += L"-" + to_wide(hex) + L"-" + to_wide(name);
  return pipe;
}

bool channel_process_is_this_user(ULONG pid) {
  auto user = current_user_sid();
  if (!user) return false;
  ChannelHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  return process && process_runs_as(process.get(), *user);
}

HANDLE make_channel_instance(const std::wstring& pipe, SECURITY_ATTRIBUTES* security, bool first) {
  return CreateNamedPipeW(
      pipe.c_str(),
      PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
      PIPE_UNLIMITED_INSTANCES, kChannelBuffer, kChannelBuffer, 0, security);
}

// One overlapped operation's record and its event.
struct ChannelIo {
  OVERLAPPED overlapped{};
  ChannelHandle event{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  bool pending = false;

  ChannelIo() { overlapped.hEvent = event.get(); }
  ChannelIo(const ChannelIo&) = delete;
  ChannelIo& operator=(const ChannelIo&) = delete;
  void reset() {
    ResetEvent(event.get());
    const HANDLE e = overlapped.hEvent;
    overlapped = OVERLAPPED{};
    overlapped.hEvent = e;
  }
  // Cancels what is pending on `handle` and waits until the system no longer uses the record.
  void cancel(HANDLE handle) {
    if (!pending) return;
    CancelIoEx(handle, &overlapped);
    DWORD ignored = 0;
    GetOverlappedResult(handle, &overlapped, &ignored, TRUE);
    pending = false;
  }
};

// The end of an overlapped operation that `started` (its call's answer, with `done` bytes when it
// finished at once): the bytes moved, none when it failed or did not finish by `deadline` (it is
// then cancelled).
std::optional<DWORD> finish_channel_io(HANDLE handle, ChannelIo& io, BOOL started, DWORD done,
                                       std::chrono::steady_clock::time_point deadline) {
  if (started) return done;
  if (GetLastError() != ERROR_IO_PENDING) return std::nullopt;
  io.pending = true;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (WaitForSingleObject(io.event.get(), channel_wait_ms(left)) != WAIT_OBJECT_0) {
    io.cancel(handle);
    return std::nullopt;
  }
  io.pending = false;
  if (!GetOverlappedResult(handle, &io.overlapped, &done, FALSE)) return std::nullopt;
  return done;
}

// Writes all of `bytes` on the overlapped `handle` by `deadline`.
bool write_channel(HANDLE handle, std::string_view bytes,
                   std::chrono::steady_clock::time_point deadline) {
  ChannelIo io;
  if (!io.event) return false;
  while (!bytes.empty()) {
    io.reset();
    DWORD written = 0;
    const DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), kChannelBuffer));
    const BOOL started = WriteFile(handle, bytes.data(), size, &written, &io.overlapped);
    const auto moved = finish_channel_io(handle, io, started, written, deadline);
    if (!moved || *moved == 0) return false;
    bytes.remove_prefix(*moved);
  }
  return true;
}

}  // namespace

struct LocalChannelListener::State {
  std::wstring pipe;
  PrivateSecurity security;
  ChannelHandle listening;  // the instance that waits for the next peer
  ChannelHandle stop{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
};

struct LocalChannelConnection::State {
  ChannelHandle pipe;
};

void LocalChannelListener::Drop::operator()(State* state) const {
  delete state;
}
void LocalChannelConnection::Drop::operator()(State* state) const {
  delete state;
}

namespace {

// One peer on its own instance while its line arrives.
struct ChannelPeer {
  ChannelHandle pipe;
  ChannelIo read;
  std::array<char, 4096> buffer{};
  std::string text;
  std::chrono::steady_clock::time_point deadline;

  // Starts the next read; false when the peer is done with (closed, failed).
  bool start_read() {
    read.reset();
    if (ReadFile(pipe.get(), buffer.data(), static_cast<DWORD>(buffer.size()), nullptr,
                 &read.overlapped) ||
        GetLastError() == ERROR_IO_PENDING) {
      read.pending = true;
      return true;
    }
    return false;
  }
  ~ChannelPeer() { read.cancel(pipe.get()); }
};

// Takes what a completed read brought; answers whether the peer is still waited on.
bool read_channel_peer(ChannelPeer& peer, const LocalChannelLimits& limits,
                       const LocalChannelListener::TakeLine& take) {
  DWORD n = 0;
  peer.read.pending = false;
  if (!GetOverlappedResult(peer.pipe.get(), &peer.read.overlapped, &n, FALSE) || n == 0)
    return false;
  peer.text.append(peer.buffer.data(), n);
  const auto nl = peer.text.find('\n');
  if (nl == std::string::npos) return peer.text.size() < limits.max_line && peer.start_read();
  if (nl + 1 > limits.max_line) return false;
  const HANDLE pipe = peer.pipe.get();
  // The acknowledgement stays readable for the peer after this end closes its handle.
  take(std::string_view(peer.text).substr(0, nl), [pipe] {
    (void)write_channel(pipe, std::string_view(&kChannelAcknowledgement, 1),
                        std::chrono::steady_clock::now() + std::chrono::seconds(1));
  });
  return false;
}

}  // namespace

void LocalChannelListener::stop() {
  if (state_) SetEvent(state_->stop.get());
}

void LocalChannelListener::serve(const LocalChannelLimits& limits, const TakeLine& take) {
  using Clock = std::chrono::steady_clock;
  ChannelIo accept;
  std::list<ChannelPeer> peers;
  // Waits for the next peer on the listening instance; false when none can be waited for.
  const auto start_accept = [&] {
    if (!state_->listening) {
      state_->listening =
          ChannelHandle(make_channel_instance(state_->pipe, state_->security.attributes(), false));
      if (!state_->listening) return false;
    }
    accept.reset();
    if (ConnectNamedPipe(state_->listening.get(), &accept.overlapped)) {
      SetEvent(accept.event.get());  // connected at once
      return true;
    }
    switch (GetLastError()) {
      case ERROR_IO_PENDING:
        accept.pending = true;
        return true;
      case ERROR_PIPE_CONNECTED:
        SetEvent(accept.event.get());
        return true;
      default:
        return false;
    }
  };
  if (!accept.event || !start_accept()) return;

  for (;;) {
    std::vector<HANDLE> events{state_->stop.get(), accept.event.get()};
    for (const auto& peer : peers) events.push_back(peer.read.event.get());
    DWORD timeout = INFINITE;
    const auto now = Clock::now();
    for (const auto& peer : peers) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          std::max(peer.deadline - now, Clock::duration{}));
      timeout = std::min(timeout, static_cast<DWORD>(left.count()));
    }
    const DWORD woke =
        WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(), FALSE, timeout);
    if (woke == WAIT_FAILED || woke == WAIT_OBJECT_0) break;  // stopped

    for (auto it = peers.begin(); it != peers.end();) {
      bool alive = true;
      if (WaitForSingleObject(it->read.event.get(), 0) == WAIT_OBJECT_0)
        alive = read_channel_peer(*it, limits, take);
      if (alive && Clock::now() < it->deadline) {
        ++it;
      } else {
        it = peers.erase(it);
      }
    }

    if (WaitForSingleObject(accept.event.get(), 0) == WAIT_OBJECT_0) {
      DWORD ignored = 0;
      const bool connected =
          !accept.pending ||
          GetOverlappedResult(state_->listening.get(), &accept.overlapped, &ignored, FALSE);
      accept.pending = false;
      ChannelHandle pipe = std::move(state_->listening);
      ULONG pid = 0;
      // Too many peers at once, or a peer of another user: dropped at once.
      if (connected && peers.size() < limits.max_peers &&
          GetNamedPipeClientProcessId(pipe.get(), &pid) && channel_process_is_this_user(pid)) {
        auto& peer = peers.emplace_back();
        peer.pipe = std::move(pipe);
        peer.deadline = Clock::now() + limits.time_out;
        if (!peer.read.event || !peer.start_read()) peers.pop_back();
      }
      if (!start_accept()) break;
    }
  }
  accept.cancel(state_->listening.get());
}

bool LocalChannelConnection::hand_over(std::string_view line,
                                       std::chrono::milliseconds time_out) const {
  const HANDLE pipe = state_->pipe.get();
  const auto deadline = std::chrono::steady_clock::now() + time_out;
  if (!write_channel(pipe, line, deadline)) return false;
  ChannelIo io;
  if (!io.event) return false;
  char ack = 0;
  DWORD n = 0;
  const BOOL started = ReadFile(pipe, &ack, 1, &n, &io.overlapped);
  const auto read = finish_channel_io(pipe, io, started, n, deadline);
  return read == 1u && ack == kChannelAcknowledgement;
}

std::expected<std::variant<LocalChannelListener, LocalChannelConnection>, ChannelError>
claim_local_channel(const std::filesystem::path& folder, std::string_view name,
                    std::chrono::milliseconds time_out) {
  const auto fail = [](ChannelStep step) {
    return std::unexpected(ChannelError{step, last_os_error()});
  };
  auto pipe = channel_pipe_name(folder, name);
  if (!pipe) return std::unexpected(ChannelError{ChannelStep::place, pipe.error()});
  if (pipe->size() > 256)
    return std::unexpected(
        ChannelError{ChannelStep::place, os_error_from_code(ERROR_FILENAME_EXCED_RANGE)});
  auto security = PrivateSecurity::for_current_user(PrivateSecurity::Object::file);
  if (!security) return std::unexpected(ChannelError{ChannelStep::open, security.error()});

  // Two starts at the same moment: one of them makes the pipe, the other then connects.
  ChannelHandle lock(CreateFileW((folder / (std::string(name) + ".lock")).wstring().c_str(),
                                 GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  OVERLAPPED whole{};
  if (!lock || !LockFileEx(lock.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &whole))
    return fail(ChannelStep::lock);

  const auto deadline = std::chrono::steady_clock::now() + time_out;
  for (;;) {
    ChannelHandle client(CreateFileW(pipe->c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
    if (client) {
      ULONG pid = 0;
      if (!GetNamedPipeServerProcessId(client.get(), &pid) || !channel_process_is_this_user(pid))
        return std::unexpected(
            ChannelError{ChannelStep::other_user, os_error_from_code(ERROR_ACCESS_DENIED)});
      return LocalChannelConnection(
          std::unique_ptr<LocalChannelConnection::State, LocalChannelConnection::Drop>(
              new LocalChannelConnection::State{std::move(client)}));
    }
    const DWORD opened = GetLastError();
    if (opened == ERROR_FILE_NOT_FOUND) break;  // nobody listens
    if (opened != ERROR_PIPE_BUSY) return fail(ChannelStep::connect);
    // Every instance is taken: wait for the listener to offer the next one.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !WaitNamedPipeW(pipe->c_str(), channel_wait_ms(left)))
      return std::unexpected(
          ChannelError{ChannelStep::busy, os_error_from_code(ERROR_SEM_TIMEOUT)});
  }

  // The first instance: it fails where a pipe of that name exists already (another user's).
  ChannelHandle first(make_channel_instance(*pipe, security->attributes(), true));
  if (!first) return fail(ChannelStep::listen);
  std::unique_ptr<LocalChannelListener::State, LocalChannelListener::Drop> state(
      new LocalChannelListener::State{.pipe = std::move(*pipe),
                                      .security = std::move(*security),
                                      .listening = std::move(first)});
  if (!state->stop) return fail(ChannelStep::listen);
  return LocalChannelListener(std::move(state));
}

std::expected<std::filesystem::path, std::string> local_channel_folder(std::string_view program,
                                                                       std::string_view) {
  // The pipe itself is this user's alone; the folder only tells the channels of two folders
  // apart.
  auto local = system_known_folders()->local_app_data();
  if (!local)
    return std::unexpected("no folder for the instance channel: " + local.error().message());
  const std::filesystem::path folder = *local / to_wide(program);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec)
    return std::unexpected("cannot create " + to_utf8(folder.wstring()) + ": " + ec.message());
  return folder;
}

}  // namespace ql::platform
