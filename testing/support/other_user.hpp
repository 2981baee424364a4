// A second local user for tests: a child process that runs as uid and gid 65534 ("nobody").
// Tests run as root here; without root there is no other user to become, and such a test skips.
//
//   if (!ql::testing::can_become_other_user()) GTEST_SKIP() << ql::testing::kNoOtherUser;
//   const int code = ql::testing::run_as_other_user([&] { return connect_and_send(port); });
//   const pid_t pid = ql::testing::start_as_other_user("/tmp/x/prog", {"prog", "arg"});
//
// The child of run_as_other_user runs `body` right after fork in a process that may have other
// threads: `body` must only make system calls on memory prepared before (no allocation).
#pragma once

#include <grp.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

namespace ql::testing {

inline constexpr uid_t kOtherUserId = 65534;
inline constexpr std::string_view kNoOtherUser =
    "needs root to act as a second local user (uid 65534)";

inline bool can_become_other_user() {
  return ::geteuid() == 0;
}

namespace other_user_detail {
inline bool drop_to_other_user() {
  return ::setgroups(0, nullptr) == 0 && ::setgid(kOtherUserId) == 0 && ::setuid(kOtherUserId) == 0;
}
}  // namespace other_user_detail

// Runs `body` as the other user in a child process; the child's exit code (body's answer, 0 to
// 255), or -1 when the child could not become the other user or did not exit normally.
template <class Body>
int run_as_other_user(Body body) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (!other_user_detail::drop_to_other_user()) ::_exit(255);
    ::_exit(body() & 0xFF);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 255) return -1;
  return WEXITSTATUS(status);
}

// Starts `program` with `args` (args[0] included) as the other user; its pid, or -1. The caller
// ends it (stop_other_user_process).
inline pid_t start_as_other_user(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (!other_user_detail::drop_to_other_user()) ::_exit(127);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  return child;
}

inline void stop_other_user_process(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
}

}  // namespace ql::testing
