/*
 * Starts a program tied to its parent's life: the argument array and output file are made ready
 * before the fork, since the child may not allocate memory.
 */
#include "bench/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace ql::bench {

std::expected<pid_t, std::string> spawn_tied(std::vector<std::string> args,
                                             const std::filesystem::path& output, bool errors_too) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return std::unexpected("cannot create " + output.string());
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // A parent that died before prctl sends no signal, so a changed parent pid ends the child
    // here.
    if (::getppid() != parent) ::_exit(127);
    ::dup2(out, STDOUT_FILENO);
    if (errors_too) ::dup2(out, STDERR_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out);
  // Only a failed fork is reported here; a failed exec shows as exit status 127.
  if (pid < 0) return std::unexpected("cannot start " + args[0]);
  return pid;
}

}  // namespace ql::bench
