// Processes in kill-on-close job objects on Windows. A process is created suspended
// (CreateProcessW with an extended start-up information: DEP and SEHOP asked for, and the desktop
// shell as its parent where its process can be opened), bound to an unnamed job object whose
// only limit is JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE, and released with ResumeThread on the thread
// handle that creation returned. The job handles stay open as long as the ProcessJobs; when the
// launcher ends for any reason, Windows closes them and ends every process in them.
#include <windows.h>
// Toolhelp after windows.h.
#include <tlhelp32.h>

#include <algorithm>
#include <limits>
#include <mutex>

#include "platform/game_job.hpp"
#include "platform/windows/command_line.hpp"
#include "platform/windows/current_user.hpp"
#include "platform/windows/process_command_line.hpp"
#include "platform/windows/wide_text.hpp"

namespace ql::platform {
namespace {

namespace fs = std::filesystem;

// The code of a process that was never released (it ran none of its program).
constexpr UINT kNeverResumedExit = 125;
// The most jobs of one kind: a new job is made only when every one refused the process.
constexpr std::size_t kMostJobsPerKind = 4;

void close_handle(HANDLE& handle) {
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  handle = nullptr;
}

std::string bind_failure(DWORD error) {
  return "Couldn't bind the game to launcher protection (error " + std::to_string(error) + ").";
}

// The desktop shell's process, opened to be the new process's parent; none when any step fails.
HANDLE open_shell_process() {
  const HWND shell = GetShellWindow();
  if (shell == nullptr) return nullptr;
  DWORD shell_pid = 0;
  if (GetWindowThreadProcessId(shell, &shell_pid) == 0 || shell_pid == 0) return nullptr;
  return OpenProcess(PROCESS_CREATE_PROCESS, FALSE, shell_pid);
}

// The attribute list of a new process: the mitigation policy and, with a parent handle, the
// parent. Used only when every call succeeded.
class AttributeList {
 public:
  AttributeList(HANDLE* parent, DWORD64* policy) {
    const DWORD count = *parent != nullptr ? 2 : 1;
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, count, 0, &size);
    if (size == 0) return;
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!InitializeProcThreadAttributeList(list, count, 0, &size)) return;
    initialised_ = true;
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_MITIGATION_POLICY, policy,
                                   sizeof(*policy), nullptr, nullptr)) {
      return;
    }
    if (*parent != nullptr &&
        !UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_PARENT_PROCESS, parent,
                                   sizeof(*parent), nullptr, nullptr)) {
      return;
    }
    usable_ = true;
  }
  ~AttributeList() {
    if (initialised_) DeleteProcThreadAttributeList(list());
  }
  AttributeList(const AttributeList&) = delete;
  AttributeList& operator=(const AttributeList&) = delete;
  LPPROC_THREAD_ATTRIBUTE_LIST usable() { return usable_ ? list() : nullptr; }

 private:
  LPPROC_THREAD_ATTRIBUTE_LIST list() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
  }
  std::vector<unsigned char> storage_;
  bool initialised_ = false;
  bool usable_ = false;
};

}  // namespace

// ---- ProcessJobs ------------------------------------------------------------------------

struct ProcessJobs::Shared {
  struct Job {
    JobKind kind;
    HANDLE handle;
  };
  // Guards the jobs and every process's bound flag.
  std::mutex mutex;
  std::vector<Job> jobs;
  // The processes started that may still need ending when the jobs end: each is kept until
  // nobody else holds it and it has ended or its job ends it.
  std::vector<std::shared_ptr<HeldProcess::State>> started;
  bool stopped = false;

  void close_jobs() {
    for (Job& job : jobs) close_handle(job.handle);
    jobs.clear();
  }
};

struct HeldProcess::State {
  std::shared_ptr<ProcessJobs::Shared> jobs;
  HANDLE process = nullptr;
  HANDLE thread = nullptr;  // the first thread, until it is resumed
  DWORD pid = 0;
  bool bound = false;  // guarded by jobs->mutex

  ~State() {
    close_handle(thread);
    close_handle(process);
  }
};

ProcessJobs::ProcessJobs() : shared_(std::make_shared<Shared>()) {}

ProcessJobs::~ProcessJobs() {
  stop();
}

void ProcessJobs::stop() {
  std::scoped_lock lock(shared_->mutex);
  shared_->stopped = true;
  // A process outside every job is ended here; the ones in jobs end with their jobs' handles.
  for (const auto& state : shared_->started) {
    if (!state->bound) TerminateProcess(state->process, kNeverResumedExit);
  }
  shared_->started.clear();
  shared_->close_jobs();
}

std::expected<HeldProcess, OsError> ProcessJobs::start_held(const ProcessStart& start) {
  const DWORD attributes = GetFileAttributesW(start.executable.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::unexpected(last_os_error());
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return std::unexpected(os_error_from_code(ERROR_ACCESS_DENIED));
  }
  auto command_line = build_command_line(start.executable, start.arguments);
  if (!command_line) return std::unexpected(command_line.error());
  auto environment = build_environment_block(start.environment);
  if (!environment) return std::unexpected(environment.error());

  HANDLE parent = open_shell_process();
  DWORD64 policy = PROCESS_CREATION_MITIGATION_POLICY_DEP_ENABLE |
                   PROCESS_CREATION_MITIGATION_POLICY_SEHOP_ENABLE;
  PROCESS_INFORMATION created{};
  BOOL ok = FALSE;
  DWORD error = 0;
  {
    AttributeList list(&parent, &policy);
    STARTUPINFOEXW info{};
    info.StartupInfo.cb = sizeof(info);
    DWORD flags = CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT;
    if (list.usable() != nullptr) {
      info.lpAttributeList = list.usable();
      flags |= EXTENDED_STARTUPINFO_PRESENT;
    } else {
      info.StartupInfo.cb = sizeof(STARTUPINFOW);
    }
    ok = CreateProcessW(nullptr, command_line->data(), nullptr, nullptr, FALSE, flags,
                        environment->data(),
                        start.working_folder.empty() ? nullptr : start.working_folder.c_str(),
                        &info.StartupInfo, &created);
    error = GetLastError();
  }
  close_handle(parent);
  if (!ok) return std::unexpected(os_error_from_code(static_cast<int>(error)));

  auto state = std::make_shared<HeldProcess::State>();
  state->jobs = shared_;
  state->process = created.hProcess;
  state->thread = created.hThread;
  state->pid = created.dwProcessId;
  std::scoped_lock lock(shared_->mutex);
  // Stopped while it was created: it never runs.
  if (shared_->stopped) {
    TerminateProcess(state->process, kNeverResumedExit);
    return std::unexpected(os_error_from_code(ERROR_OPERATION_ABORTED));
  }
  std::erase_if(shared_->started, [](const auto& held) {
    return held.use_count() == 1 &&
           (held->bound || WaitForSingleObject(held->process, 0) == WAIT_OBJECT_0);
  });
  shared_->started.push_back(state);
  return HeldProcess(std::move(state));
}

std::expected<void, std::string> ProcessJobs::bind(HeldProcess& process, JobKind kind) {
  auto& state = process.state_;
  if (state == nullptr || state->process == nullptr) {
    return std::unexpected("Couldn't protect an invalid game process.");
  }
  std::scoped_lock lock(shared_->mutex);
  if (state->jobs != shared_) return std::unexpected(bind_failure(ERROR_INVALID_HANDLE));
  if (state->bound) return {};
  std::size_t of_kind = 0;
  for (const auto& job : shared_->jobs) {
    if (job.kind != kind) continue;
    ++of_kind;
    if (AssignProcessToJobObject(job.handle, state->process)) {
      state->bound = true;
      return {};
    }
    const DWORD error = GetLastError();
    if (error != ERROR_ACCESS_DENIED) return std::unexpected(bind_failure(error));
  }
  if (of_kind >= kMostJobsPerKind) return std::unexpected(bind_failure(ERROR_ACCESS_DENIED));

  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) {
    return std::unexpected("Couldn't create the launcher protection job (error " +
                           std::to_string(GetLastError()) + ").");
  }
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits))) {
    const DWORD error = GetLastError();
    CloseHandle(job);
    return std::unexpected("Couldn't configure launcher process protection (error " +
                           std::to_string(error) + ").");
  }
  if (!AssignProcessToJobObject(job, state->process)) {
    const DWORD error = GetLastError();
    CloseHandle(job);
    return std::unexpected(bind_failure(error));
  }
  shared_->jobs.push_back({kind, job});
  state->bound = true;
  return {};
}

std::expected<void, std::string> ProcessJobs::terminate(std::uint32_t exit_code,
                                                        std::optional<JobKind> kind) {
  std::scoped_lock lock(shared_->mutex);
  DWORD last_error = 0;
  for (const auto& job : shared_->jobs) {
    if (kind && job.kind != *kind) continue;
    if (!TerminateJobObject(job.handle, exit_code)) last_error = GetLastError();
  }
  if (last_error == 0) return {};
  return std::unexpected("Couldn't terminate protected launcher processes (error " +
                         std::to_string(last_error) + ").");
}

// ---- HeldProcess ------------------------------------------------------------------------

HeldProcess::HeldProcess(std::shared_ptr<State> state) : state_(std::move(state)) {}
HeldProcess::HeldProcess(HeldProcess&&) noexcept = default;

namespace {

// A process that was never resumed has not run a single instruction of its program: its last
// holder ends it.
void end_if_never_resumed(HeldProcess::State* state) {
  if (state == nullptr || state->thread == nullptr) return;
  TerminateProcess(state->process, kNeverResumedExit);
  WaitForSingleObject(state->process, INFINITE);
  close_handle(state->thread);
}

}  // namespace

HeldProcess& HeldProcess::operator=(HeldProcess&& other) noexcept {
  if (this != &other) {
    end_if_never_resumed(state_.get());
    state_ = std::move(other.state_);
  }
  return *this;
}

HeldProcess::~HeldProcess() {
  end_if_never_resumed(state_.get());
}

std::uint32_t HeldProcess::pid() const {
  return state_->pid;
}

std::expected<void, OsError> HeldProcess::resume() {
  if (state_->thread == nullptr) return std::unexpected(os_error_from_code(ERROR_INVALID_HANDLE));
  const DWORD previous = ResumeThread(state_->thread);
  OsError error = previous == static_cast<DWORD>(-1) ? last_os_error() : OsError{};
  close_handle(state_->thread);
  if (previous == static_cast<DWORD>(-1)) return std::unexpected(std::move(error));
  return {};
}

std::expected<void, OsError> HeldProcess::terminate(std::uint32_t exit_code) {
  if (!TerminateProcess(state_->process, exit_code)) {
    const DWORD error = GetLastError();
    // A process that has already ended keeps its own code.
    if (WaitForSingleObject(state_->process, 0) == WAIT_OBJECT_0) return {};
    return std::unexpected(os_error_from_code(static_cast<int>(error)));
  }
  return {};
}

std::optional<std::uint32_t> HeldProcess::wait_for(std::chrono::milliseconds limit) {
  const auto ms = std::clamp<std::int64_t>(limit.count(), 0, INFINITE - 1);
  if (WaitForSingleObject(state_->process, static_cast<DWORD>(ms)) != WAIT_OBJECT_0) {
    return std::nullopt;
  }
  DWORD code = 0;
  if (!GetExitCodeProcess(state_->process, &code)) code = 0;
  return code;
}

std::uint32_t HeldProcess::wait() {
  WaitForSingleObject(state_->process, INFINITE);
  DWORD code = 0;
  if (!GetExitCodeProcess(state_->process, &code)) code = 0;
  return code;
}

// ---- Process scan -----------------------------------------------------------------------

std::expected<std::vector<RunningProcess>, OsError> find_processes_named(
    std::string_view image_name, const fs::path& /*proc_root*/) {
  auto own_user = current_user_sid();
  if (!own_user) return std::unexpected(own_user.error());

  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return std::unexpected(last_os_error());
  const std::string wanted = ascii_lower(image_name);
  std::vector<RunningProcess> found;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    const std::size_t length =
        std::find(std::begin(entry.szExeFile), std::end(entry.szExeFile), L'\0') -
        std::begin(entry.szExeFile);
    const std::string image = to_utf8(std::wstring_view(entry.szExeFile, length));
    if (image.size() != wanted.size() || ascii_lower(image) != wanted) continue;

    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
    // Only the launcher's own user's copies count: another user's process of that name must
    // not hold this player back. A process whose owner cannot be read is not known to be ours.
    const bool own = process != nullptr && process_runs_as(process, *own_user);
    if (!own) {
      close_handle(process);
      continue;
    }
    RunningProcess running{.pid = entry.th32ProcessID,
                           .image_name = image,
                           .command_line = {},
                           .own_user = true,
                           .program = {}};
    running.command_line = read_process_command_line(process);
    close_handle(process);
    found.push_back(std::move(running));
  }
  CloseHandle(snapshot);
  return found;
}

}  // namespace ql::platform
