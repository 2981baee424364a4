/*
 * Starts real child processes and checks the exit codes and lifetimes that follow from binding,
 * resuming, ending and dropping them. The helper start() launches the program at QL_FAKE_GAME in a
 * held state, with QL_FAKE_GAME_ variables telling it how to end; where a job matters, the process
 * is bound while still held and resumed after that. One test runs a separate launcher program so
 * that it can be killed. The last tests cover the process scan, first over a folder built by
 * FakeProc and then over the system's running processes.
 */
#include "platform/game_job.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "testing/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using ql::platform::HeldProcess;
using ql::platform::JobKind;
using ql::platform::ProcessJobs;
using ::testing::ElementsAre;
using ::testing::Field;

// Upper bound for the wait on a game that should end with its launcher; poll returns as soon as it
// does.
constexpr auto kLong = std::chrono::seconds(60);

ql::platform::ProcessStart fake_game(std::vector<std::string> environment) {
  // The argument with a space in it shows whether arguments arrive whole instead of being split.
  return {.executable = QL_FAKE_GAME,
          .arguments = {"-one", "two words"},
          .environment = std::move(environment),
          .working_folder = fs::temp_directory_path()};
}

// Ownership moves to the caller, so the caller's variable decides how long a child that is never
// resumed stays alive.
HeldProcess start(ProcessJobs& jobs, std::vector<std::string> environment) {
  auto process = jobs.start_held(fake_game(std::move(environment)));
  EXPECT_TRUE(process) << process.error().message();
  return std::move(*process);
}

// The link names the program image a process is running at that moment. A link that cannot be read
// gives an empty path, not an exception.
fs::path exe_of(std::uint32_t pid) {
  std::error_code ec;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
}

TEST(ProcessJobs, AHeldProcessRunsItsProgramOnlyOnceResumed) {
  ql::testing::TempDir dir;
  ProcessJobs jobs;
  HeldProcess game =
      start(jobs, {"QL_FAKE_GAME_RECORD=" + (dir / "record.json").string(), "QL_FAKE_GAME_EXIT=7"});
  // Held: still the launcher's own image, nothing of the program has run.
  EXPECT_NE(exe_of(game.pid()), fs::path(QL_FAKE_GAME));
  // A zero wait polls without blocking; nullopt means there is no exit code yet.
  EXPECT_EQ(game.wait_for(std::chrono::milliseconds(0)), std::nullopt);
  // Binding comes before resuming, so the program is already in its job when its first instruction
  // runs.
  ASSERT_TRUE(jobs.bind(game, JobKind::game));
  ASSERT_TRUE(game.resume());
  EXPECT_EQ(game.wait(), 7u);
  EXPECT_EQ(game.wait_for(std::chrono::milliseconds(0)), 7u) << "the code stays";
  std::ifstream record(dir / "record.json");
  // Read only after wait() has returned, when the program can no longer be writing the record. The
  // quotes in the expected text show that "two words" arrived as one argument.
  const std::string text((std::istreambuf_iterator<char>(record)), {});
  EXPECT_THAT(text, ::testing::HasSubstr("\"two words\""));
  EXPECT_FALSE(game.resume()) << "a process is resumed once";
}

TEST(ProcessJobs, ExitCodesAreTheProgramsOrTheOnesTheLauncherAskedFor) {
  ProcessJobs jobs;
  struct Case {
    const char* name;
    std::function<void(ProcessJobs&, HeldProcess&)> end;  // empty: the program exits itself
    std::string exit_env;
    std::uint32_t expected;
  };
  // Codes such as 58116 do not fit the eight bits of a POSIX exit status, which would keep only 4
  // of it (58116 - 227 * 256), so wait() has to return the requested code itself. A SIGTERM sent
  // from outside gives kSignalExitBase plus the signal number, while SIGSEGV and SIGABRT have
  // fixed codes of their own.
  const std::vector<Case> cases = {
      {"own code", {}, "QL_FAKE_GAME_EXIT=3", 3},
      {"own code 255", {}, "QL_FAKE_GAME_EXIT=255", 255},
      {"sign-out of the game's server", [](auto& j, auto&) { ASSERT_TRUE(j.terminate(58116)); },
       "QL_FAKE_GAME_DELAY_MS=forever", 58116},
      {"launcher closing", [](auto& j, auto&) { ASSERT_TRUE(j.terminate(58114)); },
       "QL_FAKE_GAME_DELAY_MS=forever", 58114},
      {"bind failed", [](auto&, auto& p) { ASSERT_TRUE(p.terminate(57857)); },
       "QL_FAKE_GAME_DELAY_MS=forever", 57857},
      {"a signal from elsewhere", [](auto&, auto& p) { ::kill(p.pid(), SIGTERM); },
       "QL_FAKE_GAME_DELAY_MS=forever", ql::platform::kSignalExitBase + SIGTERM},
      {"a crash", {}, "QL_FAKE_GAME_SIGNAL=" + std::to_string(SIGSEGV), 0xC0000005},
      {"an abort", {}, "QL_FAKE_GAME_SIGNAL=" + std::to_string(SIGABRT), 0xC0000409},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeldProcess game = start(jobs, {c.exit_env});
    ASSERT_TRUE(jobs.bind(game, JobKind::game));
    ASSERT_TRUE(game.resume());
    // Rows with an action use a program that delays forever, so it is still running when the
    // action ends it.
    if (c.end) c.end(jobs, game);
    EXPECT_EQ(game.wait(), c.expected);
  }
  // The same jobs object served every row, and each process has been waited for by now, so there
  // is nothing left to end and the call must still succeed.
  EXPECT_TRUE(jobs.terminate(1)) << "ended processes leave their jobs";
}

TEST(ProcessJobs, EndingTheGamesJobLeavesHostedServersRunning) {
  ProcessJobs jobs;
  HeldProcess game = start(jobs, {"QL_FAKE_GAME_DELAY_MS=forever"});
  HeldProcess server = start(jobs, {"QL_FAKE_GAME_DELAY_MS=forever"});
  ASSERT_TRUE(jobs.bind(game, JobKind::game));
  ASSERT_TRUE(jobs.bind(server, JobKind::internal_server));
  ASSERT_TRUE(game.resume());
  ASSERT_TRUE(server.resume());

  // With a kind, only that job ends; the call without one further down ends the remaining server
  // too.
  ASSERT_TRUE(jobs.terminate(58116, JobKind::game));
  EXPECT_EQ(game.wait(), 58116u);
  EXPECT_EQ(server.wait_for(std::chrono::milliseconds(0)), std::nullopt);
  // Signal 0 delivers nothing and only tests that the process exists.
  EXPECT_EQ(::kill(static_cast<pid_t>(server.pid()), 0), 0) << "the server still runs";

  ASSERT_TRUE(jobs.terminate(58114));
  EXPECT_EQ(server.wait(), 58114u);
}

TEST(ProcessJobs, AnUnboundProcessIsNotEndedByTheJobs) {
  ProcessJobs jobs;
  EXPECT_TRUE(jobs.terminate(58114)) << "no job yet: success";
  HeldProcess loose = start(jobs, {"QL_FAKE_GAME_DELAY_MS=forever"});
  ASSERT_TRUE(loose.resume());
  // The process was started through jobs but never bound, so this succeeds without touching it;
  // its own terminate() has to end it.
  ASSERT_TRUE(jobs.terminate(58114));
  EXPECT_EQ(loose.wait_for(std::chrono::milliseconds(0)), std::nullopt);
  ASSERT_TRUE(loose.terminate(57858));
  EXPECT_EQ(loose.wait(), 57858u);
}

TEST(ProcessJobs, AProcessNeverResumedEndsWithItsHandle) {
  ProcessJobs jobs;
  std::uint32_t pid = 0;
  {
    // The inner scope destroys the handle without a resume, which must both kill the child and
    // collect its exit status.
    HeldProcess held = start(jobs, {});
    pid = held.pid();
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), 0), 0);
  }
  // Ended and reaped: the id no longer names our child.
  EXPECT_EQ(::waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG), -1);
  // ECHILD is the proof of reaping: waitpid would have returned 0 for a child still running and
  // the pid for one that ended uncollected.
  EXPECT_EQ(errno, ECHILD);
}

TEST(ProcessJobs, AProgramThatCannotRunIsRefusedBeforeAnythingStarts) {
  ql::testing::TempDir dir;
  // A newly created file has no execute permission, hence EACCES. The folder in the third case
  // gives the same error because it is not a regular file.
  std::ofstream(dir / "not-executable") << "#!/bin/sh\n";
  ProcessJobs jobs;
  struct Case {
    fs::path program;
    int error;
  };
  for (const auto& c : {Case{dir / "missing", ENOENT}, Case{dir / "not-executable", EACCES},
                        Case{dir.path(), EACCES}}) {
    SCOPED_TRACE(c.program.string());
    auto process = jobs.start_held({.executable = c.program,
                                    .arguments = {},
                                    .environment = {},
                                    .working_folder = dir.path()});
    ASSERT_FALSE(process);
    EXPECT_EQ(process.error().code, c.error);
  }
}

TEST(ProcessJobs, TheGameDoesNotOutliveALauncherKilledWithSigkill) {
  // Close-on-exec keeps both pipe ends out of the spawned program; only the copy made onto its
  // standard output survives there.
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  char* argv[] = {const_cast<char*>(QL_JOB_HOLDER), const_cast<char*>(QL_FAKE_GAME), nullptr};
  pid_t holder = 0;
  ASSERT_EQ(::posix_spawn(&holder, QL_JOB_HOLDER, &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // The holder's first output line is the game's pid in decimal. This process has already closed
  // its own write end, so the loop also stops if the holder ends without writing a line.
  std::string line;
  char c = 0;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  const pid_t game = static_cast<pid_t>(std::stoul(line));
  // The game is the holder's child, so waitpid cannot be used on it here. A pidfd becomes readable
  // when the process ends and keeps naming that same process even if the pid is reused.
  const int game_fd = static_cast<int>(::syscall(SYS_pidfd_open, game, 0));
  ASSERT_GE(game_fd, 0);
  pollfd fd{.fd = game_fd, .events = POLLIN, .revents = 0};
  EXPECT_EQ(::poll(&fd, 1, 0), 0) << "the game runs while its launcher does";

  // SIGKILL cannot be caught, so the holder gets no chance to clean up and the game's end cannot
  // depend on its code running.
  ASSERT_EQ(::kill(holder, SIGKILL), 0);
  ASSERT_EQ(::waitpid(holder, nullptr, 0), holder);
  EXPECT_EQ(::poll(&fd, 1, static_cast<int>(std::chrono::milliseconds(kLong).count())), 1)
      << "the game outlived its launcher";
  ::close(game_fd);
}

// ---- Process scan over a /proc-shaped folder ------------------------------------------

struct FakeProc {
  ql::testing::TempDir root{"ql-proc"};
  // Adds one process folder. A nullopt leaves that entry out, which stands for one that cannot be
  // read; the link's target need not exist.
  void add(std::uint32_t pid, std::optional<std::string> exe_target,
           std::optional<std::string> cmdline) {
    const fs::path folder = root / std::to_string(pid);
    fs::create_directories(folder);
    if (exe_target) fs::create_symlink(*exe_target, folder / "exe");
    if (cmdline) std::ofstream(folder / "cmdline", std::ios::binary) << *cmdline;
  }
};

TEST(FindProcessesNamed, MatchesTheImageNameIgnoringAsciiCaseOnly) {
  using namespace std::string_literals;
  FakeProc proc;
  // The s suffix keeps the bytes after the first \0; as a plain C string the command line would
  // stop there.
  proc.add(40, "/games/Quellmark-Win64-Shipping.exe", "/games/Quellmark-Win64-Shipping.exe\0-a\0"s);
  proc.add(7, "/x/QUELLMARK-WIN64-SHIPPING.EXE", "game\0-server\0"s);
  proc.add(12, "/x/Quellmark-Win64-Shipping.exe.bak", "x\0"s);
  // Without a link the name comes from the first argument, where a backslash must count as a
  // separator.
  proc.add(13, std::nullopt, "C:\\Games\\Quellmark-Win64-Shipping.exe\0-log\0"s);  // no exe link
  proc.add(14, "/x/Quellmark-Win64-Shipping.exe", std::nullopt);  // command line unreadable
  proc.add(15, "/x/Quellmark-Win64-Shipping.exe", ""s);           // zombie: empty
  proc.add(16, "/usr/bin/bash", "bash\0"s);
  // Entries whose names are not numbers have to be skipped, as the real /proc holds such folders
  // too.
  fs::create_directories(proc.root / "self");
  fs::create_directories(proc.root / "sys");

  auto found = ql::platform::find_processes_named("Quellmark-Win64-Shipping.exe", proc.root.path());
  ASSERT_TRUE(found);
  using P = ql::platform::RunningProcess;
  // ElementsAre also checks the order: ascending by pid, although 40 was added first. Pid 12 is
  // left out because its name goes on after ".exe".
  EXPECT_THAT(*found, ElementsAre(Field(&P::pid, 7), Field(&P::pid, 13), Field(&P::pid, 14),
                                  Field(&P::pid, 15), Field(&P::pid, 40)));
  // The zero bytes between arguments become spaces and the last one is dropped: "game\0-server\0"
  // reads as "game -server".
  EXPECT_EQ((*found)[0].command_line, "game -server");
  EXPECT_EQ((*found)[1].command_line, "C:\\Games\\Quellmark-Win64-Shipping.exe -log");
  EXPECT_EQ((*found)[2].command_line, std::nullopt);
  EXPECT_EQ((*found)[3].command_line, std::nullopt);
  EXPECT_EQ((*found)[4].command_line, "/games/Quellmark-Win64-Shipping.exe -a");

  // A missing folder is an error, not an empty list.
  EXPECT_FALSE(ql::platform::find_processes_named("x", proc.root / "missing"));
}

TEST(FindProcessesNamed, FindsARealRunningProgram) {
  ProcessJobs jobs;
  HeldProcess game = start(jobs, {"QL_FAKE_GAME_DELAY_MS=forever"});
  ASSERT_TRUE(game.resume());
  const std::string image = fs::path(QL_FAKE_GAME).filename();
  // The loop below makes up to 600 tries 50 ms apart, about 30 seconds in all.
  bool seen = false;
  // The program replaces the held child's image once it runs; look until it has.
  for (int attempt = 0; attempt < 600 && !seen; ++attempt) {
    auto found = ql::platform::find_processes_named(image);
    ASSERT_TRUE(found);
    for (const auto& p : *found) {
      // Compared by pid, since other processes may be running the same program.
      if (p.pid == game.pid()) {
        seen = true;
        // Joining with spaces loses argument borders, so "two words" looks like two arguments
        // here.
        EXPECT_EQ(p.command_line, std::string(QL_FAKE_GAME) + " -one two words");
      }
    }
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(seen);
  // The program would delay forever, so the test ends it itself.
  ASSERT_TRUE(game.terminate(1));
  EXPECT_EQ(game.wait(), 1u);
}

}  // namespace
