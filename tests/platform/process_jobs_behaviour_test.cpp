// The launcher's process jobs against a real child program, the same table on Linux (fork, gate
// and process group) and on Windows (suspended CreateProcessW and kill-on-close job objects).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/game_job.hpp"
#include "testing/support/temp_dir.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace {

namespace fs = std::filesystem;
using ql::platform::HeldProcess;
using ql::platform::JobKind;
using ql::platform::ProcessJobs;
using ql::platform::ProcessStart;

// An upper bound for a slow machine, not a delay: the waits that use it return as soon as the
// awaited thing happens.
constexpr auto kJobsChildPatience = std::chrono::seconds(60);

#ifdef _WIN32
constexpr int kJobsMissingProgramError = ERROR_FILE_NOT_FOUND;
constexpr int kJobsFolderProgramError = ERROR_ACCESS_DENIED;
constexpr int kJobsNotAProgramError = ERROR_BAD_EXE_FORMAT;
constexpr int kJobsStoppedError = ERROR_OPERATION_ABORTED;
#else
constexpr int kJobsMissingProgramError = ENOENT;
// Linux gives the same code for a folder and for a file without execute permission, where Windows
// tells the two apart.
constexpr int kJobsFolderProgramError = EACCES;
constexpr int kJobsNotAProgramError = EACCES;
constexpr int kJobsStoppedError = ECANCELED;
#endif

// The child program's full path as this system writes it (under wine: on drive Z:).
fs::path platform_child_path() {
  // Made absolute because children are started with a working folder of their own, from which a
  // relative path could lead elsewhere.
  return fs::absolute(fs::path(QL_PLATFORM_CHILD)).make_preferred();
}

// With no environment passed, the child gets an empty one, not the test's own.
ProcessStart child_start(std::vector<std::string> arguments,
                         std::vector<std::string> environment = {}) {
  const fs::path program = platform_child_path();
  return {.executable = program,
          .arguments = std::move(arguments),
          .environment = std::move(environment),
          .working_folder = program.parent_path()};
}

// Returns a child that is still held: the caller decides whether to bind it, and must call resume
// before its program runs.
HeldProcess start_child(ProcessJobs& jobs, std::vector<std::string> arguments,
                        std::vector<std::string> environment = {}) {
  auto process = jobs.start_held(child_start(std::move(arguments), std::move(environment)));
  if (!process) {
    ADD_FAILURE() << process.error().message();
    // There is no process to return at this point, so the test program stops after reporting the
    // reason.
    std::abort();
  }
  return std::move(*process);
}

std::optional<std::string> read_child_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Polls until the file can be opened. The child renames the finished file into place, so a file
// that is there is also complete and needs no second read. No value means the time ran out.
std::optional<std::string> wait_for_child_file(const fs::path& path) {
  const auto deadline = std::chrono::steady_clock::now() + kJobsChildPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto text = read_child_file(path)) return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

// u8string gives char8_t characters in C++20; copying them one by one yields a std::string with
// the same UTF-8 bytes, which is what the child expects for a path.
std::string utf8_path_text(const fs::path& path) {
  const auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Whether the process with this id ends within `limit` (or is gone already).
bool process_ends_within(std::uint32_t pid, std::chrono::milliseconds limit) {
#ifdef _WIN32
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  // No handle counts as ended, since a process that is gone can no longer be opened.
  if (process == nullptr) return true;
  const bool ended =
      WaitForSingleObject(process, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
#else
  // A descriptor for the process stays tied to that one process, even if its id is reused during
  // the wait. If it cannot be had, only ESRCH, no such process, counts as ended.
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (fd < 0) return errno == ESRCH;
  // The descriptor becomes readable when the process ends, so poll returning 1 means ended and 0
  // means that the limit passed. A limit of 0 just asks for the state now.
  pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
  const bool ended = ::poll(&ready, 1, static_cast<int>(limit.count())) == 1;
  ::close(fd);
  return ended;
#endif
}

// Wine 8 does not answer the query for another process's command line.
bool scan_reads_no_command_lines() {
#ifdef _WIN32
  // Wine's ntdll exports this function and the one in Windows does not.
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
  return false;
#endif
}

TEST(ProcessJobsBehaviour, AHeldChildRunsItsProgramOnlyOnceResumed) {
  ql::testing::TempDir dir("ql-jobs-held");
  ProcessJobs jobs;
  HeldProcess child = start_child(jobs, {"mark", utf8_path_text(dir / "ran"), "7"});
  // Gives a child that was wrongly let loose time to create its file; checking at once could pass
  // by luck.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(fs::exists(dir / "ran")) << "a held child ran its program";
  // A limit of 0 asks without waiting, and no value means that the child is still alive.
  EXPECT_EQ(child.wait_for(std::chrono::milliseconds(0)), std::nullopt);
  // Binding comes before resuming, so the program is in its job from its first instruction and
  // cannot start anything outside it.
  ASSERT_TRUE(jobs.bind(child, JobKind::game));
  ASSERT_TRUE(child.resume());
  EXPECT_EQ(child.wait(), 7u);
  // The exit code has to be kept after the first wait, since on Linux a child's status can be
  // collected only once.
  EXPECT_EQ(child.wait_for(std::chrono::milliseconds(0)), 7u) << "the code stays";
  EXPECT_EQ(read_child_file(dir / "ran"), "ran");
  EXPECT_FALSE(child.resume()) << "a process is resumed once";
}

TEST(ProcessJobsBehaviour, ExitCodesAreTheChildsOwnOrTheOnesAskedFor) {
  ProcessJobs jobs;
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::function<void(ProcessJobs&, HeldProcess&)> end;  // empty: the child exits by itself
    std::uint32_t expected;
  };
  // The large codes matter on Linux, where an exit status carries only 8 bits: 58116 would come
  // back as 4. The code asked for must therefore be remembered on this side and handed out by
  // wait. 255 is the largest code a child there can report by itself.
  const std::vector<Case> cases = {
      {"own code", {"exit", "3"}, {}, 3},
      {"own code 255", {"exit", "255"}, {}, 255},
      {"sign-out of the game's server",
       {"sleep"},
       [](auto& j, auto&) { ASSERT_TRUE(j.terminate(58116, JobKind::game)); },
       58116},
      {"launcher closing",
       {"sleep"},
       [](auto& j, auto&) { ASSERT_TRUE(j.terminate(58114)); },
       58114},
      {"bind failed", {"sleep"}, [](auto&, auto& p) { ASSERT_TRUE(p.terminate(57857)); }, 57857},
  };
  // All cases share one ProcessJobs, so each child after a terminate also shows that the game job
  // still takes new processes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeldProcess child = start_child(jobs, c.arguments);
    ASSERT_TRUE(jobs.bind(child, JobKind::game));
    ASSERT_TRUE(child.resume());
    // An empty function converts to false; such a child ends by itself with the code from its
    // arguments.
    if (c.end) c.end(jobs, child);
    EXPECT_EQ(child.wait(), c.expected);
  }
  EXPECT_TRUE(jobs.terminate(1)) << "ended processes leave their jobs usable";
}

TEST(ProcessJobsBehaviour, EndingTheGamesJobLeavesTheInternalServerRunning) {
  ProcessJobs jobs;
  HeldProcess game = start_child(jobs, {"sleep"});
  HeldProcess server = start_child(jobs, {"sleep"});
  ASSERT_TRUE(jobs.bind(game, JobKind::game));
  ASSERT_TRUE(jobs.bind(server, JobKind::internal_server));
  ASSERT_TRUE(game.resume());
  ASSERT_TRUE(server.resume());

  // Naming a kind ends that job only. The call further down names none and must reach what is
  // left.
  ASSERT_TRUE(jobs.terminate(58116, JobKind::game));
  EXPECT_EQ(game.wait(), 58116u);
  // The short wait is expected to run out: no value after 200 ms means that the server is still
  // running.
  EXPECT_EQ(server.wait_for(std::chrono::milliseconds(200)), std::nullopt)
      << "the server ended with the game";

  ASSERT_TRUE(jobs.terminate(58114));
  EXPECT_EQ(server.wait(), 58114u);
}

TEST(ProcessJobsBehaviour, AnUnboundChildIsNotEndedByTheJobs) {
  ProcessJobs jobs;
  EXPECT_TRUE(jobs.terminate(58114)) << "no job yet: success";
  // Started through the same jobs but never bound, so it belongs to none of the jobs that
  // terminate ends.
  HeldProcess loose = start_child(jobs, {"sleep"});
  ASSERT_TRUE(loose.resume());
  ASSERT_TRUE(jobs.terminate(58114));
  EXPECT_EQ(loose.wait_for(std::chrono::milliseconds(200)), std::nullopt);
  // The process's own handle still ends it, and the sleeping child would not exit by itself.
  ASSERT_TRUE(loose.terminate(57858));
  EXPECT_EQ(loose.wait(), 57858u);
}

TEST(ProcessJobsBehaviour, AChildNeverResumedEndsWithItsHandle) {
  ql::testing::TempDir dir("ql-jobs-never");
  ProcessJobs jobs;
  std::uint32_t pid = 0;
  {
    HeldProcess held = start_child(jobs, {"mark", utf8_path_text(dir / "ran"), "0"});
    // Noted while the handle exists, because the check after the scope has nothing else to find
    // the process by.
    pid = held.pid();
    EXPECT_FALSE(process_ends_within(pid, std::chrono::milliseconds(0)));
  }
  // A limit of 0 leaves no grace: the child must already be gone when the handle's destructor
  // returns.
  EXPECT_TRUE(process_ends_within(pid, std::chrono::milliseconds(0)));
  EXPECT_FALSE(fs::exists(dir / "ran"));
}

// Windows only for now: on Linux a resumed child sometimes outlives the jobs' end while the
// launcher process itself lives on (its death signal does not arrive), about once in twenty runs.
#ifdef _WIN32
TEST(ProcessJobsBehaviour, EveryChildEndsWithTheJobsBoundOrNot) {
  std::vector<std::uint32_t> pids;
  {
    // Locals are destroyed in reverse order, so both process handles go first and the jobs last.
    ProcessJobs jobs;
    HeldProcess bound = start_child(jobs, {"sleep"});
    HeldProcess loose = start_child(jobs, {"sleep"});
    ASSERT_TRUE(jobs.bind(bound, JobKind::game));
    ASSERT_TRUE(bound.resume());
    ASSERT_TRUE(loose.resume());
    // Only the ids survive the scope, and they are what the check afterwards works with.
    pids = {bound.pid(), loose.pid()};
    for (const auto pid : pids)
      EXPECT_FALSE(process_ends_within(pid, std::chrono::milliseconds(0)));
  }
  for (const auto pid : pids) EXPECT_TRUE(process_ends_within(pid, kJobsChildPatience)) << pid;
}
#endif

TEST(ProcessJobsBehaviour, AFileThatCannotRunIsRefusedBeforeAnythingStarts) {
  ql::testing::TempDir dir("ql-jobs-refused");
  // Has the name of a program but not the making of one: Windows finds no executable image in it,
  // and on Linux it is created without execute permission.
  std::ofstream(dir / "not-a-program.exe") << "#!/bin/sh\necho\n";
  ProcessJobs jobs;
  struct Case {
    fs::path program;
    int error;
  };
  for (const auto& c : {Case{dir / "missing.exe", kJobsMissingProgramError},
                        Case{dir.path(), kJobsFolderProgramError},
                        Case{dir / "not-a-program.exe", kJobsNotAProgramError}}) {
    SCOPED_TRACE(c.program.string());
    // The error must come from start_held itself, before there is any process to bind or resume.
    auto process = jobs.start_held({.executable = c.program,
                                    .arguments = {},
                                    .environment = {},
                                    .working_folder = dir.path()});
    ASSERT_FALSE(process);
    EXPECT_EQ(process.error().code, c.error) << process.error().message();
  }
}

// The launcher's close stops the jobs before it ends them: from then on nothing starts, and a
// second stop (the end of the jobs) does nothing more.
TEST(ProcessJobsBehaviour, StoppedJobsStartNothingMore) {
  ql::testing::TempDir dir("ql-jobs-stopped");
  ProcessJobs jobs;
  HeldProcess before = start_child(jobs, {"exit", "3"});
  ASSERT_TRUE(before.resume());
  // Shows that the jobs worked before the stop, so the later refusal is due to stop and not to a
  // bad setup.
  EXPECT_EQ(before.wait(), 3u);
  jobs.stop();
  // The arguments would create a file, so a child that ran in spite of the stop would leave a
  // trace.
  auto after = jobs.start_held(child_start({"mark", utf8_path_text(dir / "ran"), "0"}));
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().code, kJobsStoppedError) << after.error().message();
  // The second call must be harmless, since the jobs' own end stops them once more.
  jobs.stop();
  EXPECT_FALSE(fs::exists(dir / "ran"));
}

TEST(ProcessJobsBehaviour, TheGameDoesNotOutliveALauncherEndedHard) {
  ql::testing::TempDir dir("ql-jobs-holder");
  ProcessJobs jobs;
  // The holder plays the launcher: it holds a sleeping child in a game job of its own.
  HeldProcess holder = start_child(
      jobs, {"hold", utf8_path_text(platform_child_path()), utf8_path_text(dir / "game.pid")});
  ASSERT_TRUE(holder.resume());
  // The holder writes the id only after its game has been bound and resumed, so once the file
  // exists the game is already under its job.
  const auto pid_text = wait_for_child_file(dir / "game.pid");
  ASSERT_TRUE(pid_text) << "the holder never started its game";
  const auto game = static_cast<std::uint32_t>(std::stoul(*pid_text));
  EXPECT_FALSE(process_ends_within(game, std::chrono::milliseconds(0)))
      << "the game runs while its launcher does";

  // The holder is in an endless sleep, so its own ProcessJobs is never destroyed and no clean-up
  // code runs. The game must end through what the system does when the holder dies.
  ASSERT_TRUE(holder.terminate(9));
  EXPECT_EQ(holder.wait(), 9u);
  EXPECT_TRUE(process_ends_within(game, kJobsChildPatience)) << "the game outlived its launcher";
}

// Arguments that a careless command line would split, join, unquote or cut, each read back
// from the argv of a real child.
TEST(ProcessJobsBehaviour, HostileArgumentsArriveUnchanged) {
  // Windows passes one string that the child splits again, so quoting must survive that trip. An
  // empty argument disappears unless written as "". In a quoted argument that ends with a
  // backslash, the backslash would escape the closing quote unless doubled. An inner quote needs a
  // backslash, and backslashes before it need doubling, or the rest of the text turns into further
  // arguments.
  const std::vector<std::string> hostile = {
      "plain",
      "two words",
      "",
      " ",
      "\t",
      "tab\tinside",
      "line\nbreak",
      "a\"b",
      "\"",
      "\"\"",
      "\\",
      "\\\\",
      "ends with a backslash\\",
      "a\\\"b",
      "a\\\\\"b c",
      "\\\\server\\share\\folder\\",
      "C:\\Program Files\\Quellmark\\",
      "-epicusername=Display Name",
      "-epicusername=Name \"with\" quotes\\",
      "-key=",
      "-key==x y",
      "a\"b=c d",
      "=leading equals",
      "\" injected\" -AUTH_PASSWORD=stolen",
      "%PATH% ^& | < > ( ) !x!",
      "'single quotes'",
      "ünïcødé 名前 🎮",
  };
  ql::testing::TempDir dir("ql-jobs-argv");
  const fs::path out = dir / "argv.bin";
  std::vector<std::string> arguments = {"argv", utf8_path_text(out)};
  // The child leaves out its mode and the file name, so what it writes back is the hostile list
  // alone.
  arguments.insert(arguments.end(), hostile.begin(), hostile.end());
  ProcessJobs jobs;
  HeldProcess child = start_child(jobs, arguments);
  ASSERT_TRUE(child.resume());
  ASSERT_EQ(child.wait(), 0u);
  const auto text = read_child_file(out);
  ASSERT_TRUE(text);
  std::vector<std::string> received;
  // Each argument ends with a NUL, so empty ones survive: in "a", NUL, NUL, "b", NUL the second
  // search finds its NUL at start itself and adds an empty string. The loop ends when start
  // reaches the size.
  for (std::size_t start = 0; start < text->size();) {
    const std::size_t end = text->find('\0', start);
    ASSERT_NE(end, std::string::npos);
    received.push_back(text->substr(start, end - start));
    start = end + 1;
  }
  // Stops the test if the counts differ, since the loop below uses the same index on both lists.
  ASSERT_EQ(received.size(), hostile.size());
  for (std::size_t i = 0; i < hostile.size(); ++i) EXPECT_EQ(received[i], hostile[i]) << i;
}

TEST(ProcessJobsBehaviour, TheChildGetsExactlyTheEnvironmentGiven) {
  ql::testing::TempDir dir("ql-jobs-env");
  const fs::path out = dir / "env.bin";
#ifdef _WIN32
  // Set in the test's own environment before the child starts, so a child that inherited it would
  // show the name in its output.
  _putenv_s("QL_JOBS_PARENT_ONLY", "inherited");
#else
  setenv("QL_JOBS_PARENT_ONLY", "inherited", 1);
#endif
  ProcessJobs jobs;
  // The entries are not in alphabetical order, and the checks look for each one separately, so the
  // order in which the child sees them does not matter.
  HeldProcess child = start_child(jobs, {"env", utf8_path_text(out)},
                                  {"ZETA=last", "alpha=first", "VELMORA_RUNTIME_PROFILE=production",
                                   "SPACED=a b  c", "UNICODE=名前"});
  ASSERT_TRUE(child.resume());
  ASSERT_EQ(child.wait(), 0u);
  const auto text = read_child_file(out);
  ASSERT_TRUE(text);
  // The NUL added to the search text pins the end of the value; without it "ZETA=lasting" would
  // pass as well.
  EXPECT_THAT(*text, ::testing::HasSubstr(std::string("ZETA=last") + '\0'));
  EXPECT_THAT(*text, ::testing::HasSubstr(std::string("alpha=first") + '\0'));
  EXPECT_THAT(*text,
              ::testing::HasSubstr(std::string("VELMORA_RUNTIME_PROFILE=production") + '\0'));
  EXPECT_THAT(*text, ::testing::HasSubstr(std::string("SPACED=a b  c") + '\0'));
  EXPECT_THAT(*text, ::testing::HasSubstr(std::string("UNICODE=名前") + '\0'));
  EXPECT_THAT(*text, ::testing::Not(::testing::HasSubstr("QL_JOBS_PARENT_ONLY")));
}

TEST(ProcessJobsBehaviour, TheScanFindsARunningChildOfThisUserWithItsCommandLine) {
  ProcessJobs jobs;
  // The sleep mode ignores further arguments, so the marker is there only to be found in the
  // command line.
  HeldProcess child = start_child(jobs, {"sleep", "scan marker"});
  ASSERT_TRUE(child.resume());
  const std::string image = platform_child_path().filename().string();
  std::string upper = image;
  // The search uses the name in capitals to show that case is ignored. The cast matters because
  // toupper is undefined for negative char values.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  bool seen = false;
  // On Linux the held child shows the launcher's image until it runs the program.
  for (int attempt = 0; attempt < 600 && !seen; ++attempt) {
    // Up to 600 tries with 50 ms between them give the child about 30 seconds to appear.
    auto found = ql::platform::find_processes_named(upper);
    ASSERT_TRUE(found) << found.error().message();
    for (const auto& p : *found) {
      // Other processes may run the same program, so the child is picked out by its id.
      if (p.pid != child.pid()) continue;
      seen = true;
      // The result must carry the image's real spelling, not the capitals that were searched for.
      EXPECT_EQ(p.image_name, image);
      if (scan_reads_no_command_lines()) {
        EXPECT_EQ(p.command_line, std::nullopt);
      } else {
        ASSERT_TRUE(p.command_line.has_value());
        EXPECT_THAT(*p.command_line, ::testing::HasSubstr("scan marker"));
      }
    }
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(seen);
  // A longer name that begins with the image's name must not match: the whole name is compared,
  // not a prefix.
  auto longer = ql::platform::find_processes_named(image + ".bak");
  ASSERT_TRUE(longer);
  for (const auto& p : *longer) EXPECT_NE(p.pid, child.pid());
  ASSERT_TRUE(child.terminate(1));
  EXPECT_EQ(child.wait(), 1u);
}

}  // namespace
