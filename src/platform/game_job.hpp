// Processes the launcher starts and supervises (the game, the co-op internal server): each one
// starts held, before its first instruction, is bound to a job that ends it together with the
// launcher, and is then released. Also the scan of the machine's running processes.
//
// Windows: CreateProcessW suspended, kill-on-close job objects, ResumeThread, a process
// snapshot. Linux: the child is forked from one long-lived spawner thread, asks for SIGKILL
// when that thread ends (PR_SET_PDEATHSIG), makes a process group of its own and waits on a
// gate pipe before it runs the program; the group is its job (killpg), a pidfd waits for its
// end, and the scan reads /proc.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/os_error.hpp"

namespace ql::platform {

// What to start: the program, its arguments after the program name, its whole environment
// ("NAME=value" entries; nothing else is inherited) and its working folder. No descriptor or
// handle of the launcher is inherited.
struct ProcessStart {
  std::filesystem::path executable;
  std::vector<std::string> arguments;
  std::vector<std::string> environment;
  std::filesystem::path working_folder;
};

// Which job a process joins. The game and the internal servers never share a job, so the end
// of the game (a sign-out) leaves a hosted server running.
enum class JobKind { game, internal_server };

class ProcessJobs;

// A program ended by a signal crashed; its exit code is one of the crash codes (0xC0000000 and
// above) that the session history shows as a crash: the code of the same fault on Windows where
// there is one (SIGSEGV and SIGBUS: 0xC0000005, SIGILL: 0xC000001D, SIGFPE: 0xC0000094, SIGABRT:
// 0xC0000409), otherwise kSignalExitBase + the signal number (SIGKILL: 0xC0010009).
inline constexpr std::uint32_t kSignalExitBase = 0xC0010000;
std::uint32_t signal_exit_code(int signal);

// A started process, owned by one holder at a time. Destroying a process that was never
// resumed ends it; a resumed one runs on (its job still ends it with the launcher).
class HeldProcess {
 public:
  HeldProcess(HeldProcess&&) noexcept;
  HeldProcess& operator=(HeldProcess&&) noexcept;
  ~HeldProcess();

  std::uint32_t pid() const;
  // Lets the held process run its program.
  [[nodiscard]] std::expected<void, OsError> resume();
  // Ends the process (and, once bound, its job's group); its exit code reads as `exit_code`.
  [[nodiscard]] std::expected<void, OsError> terminate(std::uint32_t exit_code);
  // Waits up to `limit` for the end and answers the exit code, none while it runs. A code the
  // launcher asked for (terminate, a job's end) is answered as asked; a program ended by a
  // signal crashed, and answers signal_exit_code of it.
  std::optional<std::uint32_t> wait_for(std::chrono::milliseconds limit);
  // Waits without limit.
  std::uint32_t wait();

  struct State;

 private:
  friend class ProcessJobs;
  explicit HeldProcess(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

// The launcher's jobs. Stopping or destroying it ends every process it started, bound or not
// (Linux: the spawner thread ends, and with it the children's lifeline; Windows: the jobs'
// handles close).
class ProcessJobs {
 public:
  ProcessJobs();
  ~ProcessJobs();  // stop()
  ProcessJobs(const ProcessJobs&) = delete;
  ProcessJobs& operator=(const ProcessJobs&) = delete;

  // Creates the process held. A program that is not an executable regular file is refused
  // with the system's error before anything starts.
  [[nodiscard]] std::expected<HeldProcess, OsError> start_held(const ProcessStart& start);
  // Puts the process into a job of `kind`; the sentence of a refusal.
  [[nodiscard]] std::expected<void, std::string> bind(HeldProcess& process, JobKind kind);
  // Ends every process of every job of `kind` (of every job when none) with `exit_code`,
  // going on past failures: success, or "Couldn't terminate protected launcher processes
  // (error N)." for the last failure. The jobs stay usable.
  [[nodiscard]] std::expected<void, std::string> terminate(
      std::uint32_t exit_code, std::optional<JobKind> kind = std::nullopt);
  // Ends every process started and no longer starts any (start_held then fails with
  // ECANCELED, ERROR_OPERATION_ABORTED on Windows); on Linux it also joins the spawner thread.
  // Later calls do nothing more.
  void stop();

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

// One running process as a scan sees it: its image (program file) name, its command line (none
// when it could not be read), whether it belongs to the launcher's own user, and the full path of
// its program file where known.
struct RunningProcess {
  std::uint32_t pid = 0;
  std::string image_name;
  std::optional<std::string> command_line;
  bool own_user = true;
  std::optional<std::filesystem::path> program;
};

// Every process of the machine, whoever owns it, in scan order. Linux reads `proc_root`
// (normally /proc): the program is the file that <pid>/exe links to, else the first argument
// when it is an absolute path; the image is the program's file name, else the last path part of
// the first argument; the command line is <pid>/cmdline with its arguments joined by blanks; the
// owner is the real uid of <pid>/status (else the owner of the <pid> folder).
[[nodiscard]] std::expected<std::vector<RunningProcess>, OsError> list_processes(
    const std::filesystem::path& proc_root = "/proc");

// The processes of `list_processes` whose image name equals `image_name` under ASCII case
// folding. Windows walks a Toolhelp process snapshot (`proc_root` is not used) and keeps only the
// processes whose owner is the launcher's own user; the command line is the one the system keeps
// for the process.
[[nodiscard]] std::expected<std::vector<RunningProcess>, OsError> find_processes_named(
    std::string_view image_name, const std::filesystem::path& proc_root = "/proc");

}  // namespace ql::platform
