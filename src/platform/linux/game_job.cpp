// Linux stand-in for suspended processes in kill-on-close jobs. A child is forked on the one
// spawner thread that lives until the ProcessJobs stops: it asks for SIGKILL when that thread
// ends (the death signal follows the forking thread, so a short-lived forking thread would end
// the game with it), makes a process group of its own, and blocks on a gate socket until the
// launcher sends one byte (resume) or closes it (the child then ends). The group is the job:
// killpg ends the process and what it started in its group. A pidfd waits for the end; the
// process is reaped under the jobs' lock, so a group id is never signalled after it could have
// been reused.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>

#include "platform/game_job.hpp"

#ifndef P_PIDFD
#define P_PIDFD 3
#endif
#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

namespace ql::platform {
namespace {

namespace fs = std::filesystem;

constexpr int kNeverResumedExit = 125;
constexpr int kCannotRunExit = 127;

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The C strings the child needs, built before the fork (nothing is allocated after it).
struct PreparedStart {
  std::string executable;
  std::string working_folder;
  std::vector<std::string> argv_text;
  std::vector<std::string> env_text;
  std::vector<char*> argv;
  std::vector<char*> envp;

  explicit PreparedStart(const ProcessStart& start)
      : executable(start.executable.string()),
        working_folder(start.working_folder.string()),
        env_text(start.environment) {
    argv_text.push_back(executable);
    argv_text.insert(argv_text.end(), start.arguments.begin(), start.arguments.end());
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
};

struct Spawned {
  pid_t pid = -1;
  int pidfd = -1;
  int gate = -1;
};

// Runs in the child between fork and exec: async-signal-safe calls only.
[[noreturn]] void run_child(const PreparedStart& p, pid_t parent, int gate, int gate_peer) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(kNeverResumedExit);
  ::setpgid(0, 0);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &dfl, nullptr);
  ::close(gate_peer);
  char byte = 0;
  ssize_t n = 0;
  do {
    n = ::read(gate, &byte, 1);
  } while (n < 0 && errno == EINTR);
  if (n != 1) ::_exit(kNeverResumedExit);
  ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
  if (::chdir(p.working_folder.c_str()) != 0) ::_exit(kCannotRunExit);
  ::execve(p.executable.c_str(), p.argv.data(), p.envp.data());
  ::_exit(kCannotRunExit);
}

[[nodiscard]] std::expected<Spawned, OsError> fork_held(const PreparedStart& p) {
  int gate[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gate) != 0) {
    return std::unexpected(last_os_error());
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    OsError error = last_os_error();
    ::close(gate[0]);
    ::close(gate[1]);
    return std::unexpected(std::move(error));
  }
  if (pid == 0) run_child(p, parent, gate[0], gate[1]);
  ::close(gate[0]);
  ::setpgid(pid, pid);  // also done by the child; whichever runs first makes the group
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    OsError error = last_os_error();
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(gate[1]);
    return std::unexpected(std::move(error));
  }
  return Spawned{.pid = pid, .pidfd = pidfd, .gate = gate[1]};
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::optional<std::string> read_small_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

std::vector<std::string> split_nul(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\0', start);
    parts.push_back(text.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}

std::string last_path_part(std::string_view path) {
  const auto cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

}  // namespace

// ---- ProcessJobs ------------------------------------------------------------------------

struct ProcessJobs::Shared {
  // Guards every process's job fields and its reaping.
  std::mutex mutex;
  std::vector<std::shared_ptr<HeldProcess::State>> bound;

  // The spawner thread and its queue of fork requests.
  struct Request {
    const PreparedStart* start;
    std::promise<std::expected<Spawned, OsError>> answer;
  };
  std::mutex queue_mutex;
  std::condition_variable_any queue_changed;
  std::deque<Request*> queue;
  // Stopped by its token once the queue is empty; a request queued before the stop is served.
  std::jthread spawner;

  void spawner_main(const std::stop_token& stop) {
    std::unique_lock lock(queue_mutex);
    for (;;) {
      if (!queue_changed.wait(lock, stop, [this] { return !queue.empty(); })) return;
      Request* request = queue.front();
      queue.pop_front();
      lock.unlock();
      request->answer.set_value(fork_held(*request->start));
      lock.lock();
    }
  }
};

std::uint32_t signal_exit_code(int signal) {
  switch (signal) {
    case SIGSEGV:
    case SIGBUS:
      return 0xC0000005;  // access violation
    case SIGILL:
      return 0xC000001D;  // illegal instruction
    case SIGFPE:
      return 0xC0000094;  // integer division by zero
    case SIGABRT:
      return 0xC0000409;  // the program stopped itself on a fault it found
    default:
      return kSignalExitBase + static_cast<std::uint32_t>(signal);
  }
}

struct HeldProcess::State {
  std::shared_ptr<ProcessJobs::Shared> jobs;
  pid_t pid = -1;
  int pidfd = -1;
  int gate = -1;
  // Guarded by jobs->mutex.
  bool reaped = false;
  bool bound = false;
  JobKind kind = JobKind::game;
  std::optional<std::uint32_t> requested_code;
  std::uint32_t exit_code = 0;

  ~State() {
    if (gate >= 0 && !reaped) {
      // Never resumed: it has not run a single instruction of its program.
      ::kill(pid, SIGKILL);
      siginfo_t info{};
      ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED);
    }
    close_fd(gate);
    close_fd(pidfd);
  }

  // Signals the group while the process is not reaped (its id cannot be reused before).
  int end_group(std::uint32_t code) {
    if (reaped) return 0;
    if (!requested_code) requested_code = code;
    return ::killpg(pid, SIGKILL) == 0 ? 0 : errno;
  }

  // Reaps the ended process once; later calls answer the same code.
  std::uint32_t reap() {
    std::scoped_lock lock(jobs->mutex);
    if (reaped) return exit_code;
    siginfo_t info{};
    int rc = 0;
    do {
      rc = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED);
    } while (rc != 0 && errno == EINTR);
    reaped = true;
    if (rc != 0) {
      exit_code = 0;
    } else if (info.si_code == CLD_EXITED) {
      exit_code = static_cast<std::uint32_t>(info.si_status);
    } else {
      exit_code = requested_code.value_or(signal_exit_code(info.si_status));
    }
    std::erase_if(jobs->bound, [this](const auto& s) { return s.get() == this; });
    return exit_code;
  }
};

ProcessJobs::ProcessJobs() : shared_(std::make_shared<Shared>()) {
  shared_->spawner = std::jthread(
      [shared = shared_.get()](const std::stop_token& stop) { shared->spawner_main(stop); });
}

ProcessJobs::~ProcessJobs() {
  stop();
}

void ProcessJobs::stop() {
  shared_->spawner.request_stop();
  if (shared_->spawner.joinable()) shared_->spawner.join();
  // The spawner thread is gone: every child it forked receives its death signal.
  std::scoped_lock lock(shared_->mutex);
  shared_->bound.clear();
}

std::expected<HeldProcess, OsError> ProcessJobs::start_held(const ProcessStart& start) {
  struct stat st {};
  if (::stat(start.executable.c_str(), &st) != 0) return std::unexpected(last_os_error());
  if (!S_ISREG(st.st_mode)) return std::unexpected(os_error_from_code(EACCES));
  if (::access(start.executable.c_str(), X_OK) != 0) return std::unexpected(last_os_error());

  const PreparedStart prepared(start);
  Shared::Request request{.start = &prepared, .answer = {}};
  auto answer = request.answer.get_future();
  {
    std::scoped_lock lock(shared_->queue_mutex);
    if (shared_->spawner.get_stop_token().stop_requested())
      return std::unexpected(os_error_from_code(ECANCELED));
    shared_->queue.push_back(&request);
  }
  shared_->queue_changed.notify_all();
  auto spawned = answer.get();
  if (!spawned) return std::unexpected(spawned.error());
  auto state = std::make_shared<HeldProcess::State>();
  state->jobs = shared_;
  state->pid = spawned->pid;
  state->pidfd = spawned->pidfd;
  state->gate = spawned->gate;
  return HeldProcess(std::move(state));
}

std::expected<void, std::string> ProcessJobs::bind(HeldProcess& process, JobKind kind) {
  auto& state = process.state_;
  std::scoped_lock lock(shared_->mutex);
  if (state->jobs != shared_ || state->reaped) {
    return std::unexpected("Couldn't bind the game to launcher protection (error " +
                           std::to_string(ESRCH) + ").");
  }
  if (state->bound) return {};
  state->bound = true;
  state->kind = kind;
  shared_->bound.push_back(state);
  return {};
}

std::expected<void, std::string> ProcessJobs::terminate(std::uint32_t exit_code,
                                                        std::optional<JobKind> kind) {
  std::scoped_lock lock(shared_->mutex);
  int last_error = 0;
  for (const auto& member : shared_->bound) {
    if (kind && member->kind != *kind) continue;
    if (const int error = member->end_group(exit_code); error != 0) last_error = error;
  }
  if (last_error == 0) return {};
  return std::unexpected("Couldn't terminate protected launcher processes (error " +
                         std::to_string(last_error) + ").");
}

// ---- HeldProcess ------------------------------------------------------------------------

HeldProcess::HeldProcess(std::shared_ptr<State> state) : state_(std::move(state)) {}
HeldProcess::HeldProcess(HeldProcess&&) noexcept = default;
HeldProcess& HeldProcess::operator=(HeldProcess&&) noexcept = default;
HeldProcess::~HeldProcess() = default;

std::uint32_t HeldProcess::pid() const {
  return static_cast<std::uint32_t>(state_->pid);
}

std::expected<void, OsError> HeldProcess::resume() {
  if (state_->gate < 0) return std::unexpected(os_error_from_code(EINVAL));
  const char go = 1;
  ssize_t n = 0;
  do {
    n = ::send(state_->gate, &go, 1, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  OsError error = n == 1 ? OsError{} : last_os_error();
  close_fd(state_->gate);
  if (n != 1) return std::unexpected(std::move(error));
  return {};
}

std::expected<void, OsError> HeldProcess::terminate(std::uint32_t exit_code) {
  std::scoped_lock lock(state_->jobs->mutex);
  if (const int error = state_->end_group(exit_code); error != 0) {
    return std::unexpected(os_error_from_code(error));
  }
  return {};
}

std::optional<std::uint32_t> HeldProcess::wait_for(std::chrono::milliseconds limit) {
  pollfd fd{.fd = state_->pidfd, .events = POLLIN, .revents = 0};
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const int rc = ::poll(&fd, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
    if (rc > 0) return state_->reap();
    if (rc == 0) return std::nullopt;
    if (errno != EINTR) return std::nullopt;
  }
}

std::uint32_t HeldProcess::wait() {
  pollfd fd{.fd = state_->pidfd, .events = POLLIN, .revents = 0};
  while (::poll(&fd, 1, -1) < 0 && errno == EINTR) {
  }
  return state_->reap();
}

// ---- Process scan -----------------------------------------------------------------------

namespace {

// The real uid on the "Uid:" line of a status file.
std::optional<std::uint32_t> status_real_uid(const fs::path& status) {
  const auto text = read_small_file(status);
  if (!text) return std::nullopt;
  const auto at = text->find("\nUid:");
  if (at == std::string::npos) return std::nullopt;
  std::size_t pos = at + 5;
  while (pos < text->size() && ((*text)[pos] == '\t' || (*text)[pos] == ' ')) ++pos;
  std::uint32_t uid = 0;
  const auto [end, err] = std::from_chars(text->data() + pos, text->data() + text->size(), uid);
  if (err != std::errc{} || end == text->data() + pos) return std::nullopt;
  return uid;
}

}  // namespace

std::expected<std::vector<RunningProcess>, OsError> list_processes(const fs::path& proc_root) {
  std::error_code ec;
  fs::directory_iterator it(proc_root, ec);
  if (ec) return std::unexpected(os_error_from_code(ec.value()));
  std::vector<std::uint32_t> pids;
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    std::uint32_t pid = 0;
    const auto [end, err] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (err == std::errc{} && end == name.data() + name.size() && pid != 0) pids.push_back(pid);
  }
  std::ranges::sort(pids);

  const auto own_uid = static_cast<std::uint32_t>(::getuid());
  std::vector<RunningProcess> found;
  for (const std::uint32_t pid : pids) {
    const fs::path folder = proc_root / std::to_string(pid);
    std::optional<std::vector<std::string>> args;
    if (auto text = read_small_file(folder / "cmdline"); text && !text->empty()) {
      args = split_nul(*text);
    }
    RunningProcess process{.pid = pid,
                           .image_name = {},
                           .command_line = std::nullopt,
                           .own_user = true,
                           .program = std::nullopt};
    if (auto exe = fs::read_symlink(folder / "exe", ec); !ec) {
      process.image_name = exe.filename().string();
      process.program = std::move(exe);
    } else if (args && !args->empty()) {
      process.image_name = last_path_part(args->front());
      if (args->front().starts_with('/')) process.program = fs::path(args->front());
    }
    std::optional<std::uint32_t> owner = status_real_uid(folder / "status");
    if (!owner) {
      struct stat st {};
      if (::stat(folder.c_str(), &st) == 0) owner = static_cast<std::uint32_t>(st.st_uid);
    }
    // A process whose owner cannot be told is not counted as the user's own.
    process.own_user = owner && *owner == own_uid;
    if (args) {
      std::string line;
      for (const auto& a : *args) {
        if (!line.empty()) line += ' ';
        line += a;
      }
      process.command_line = std::move(line);
    }
    found.push_back(std::move(process));
  }
  return found;
}

std::expected<std::vector<RunningProcess>, OsError> find_processes_named(
    std::string_view image_name, const fs::path& proc_root) {
  auto all = list_processes(proc_root);
  if (!all) return std::unexpected(all.error());
  const std::string wanted = ascii_lower(image_name);
  std::vector<RunningProcess> found;
  for (auto& process : *all) {
    if (process.image_name.size() != wanted.size() || ascii_lower(process.image_name) != wanted)
      continue;
    found.push_back(std::move(process));
  }
  return found;
}

}  // namespace ql::platform
