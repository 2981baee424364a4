// The end of a fake served as a program: it serves until its standard input closes or SIGINT or
// SIGTERM arrives.
//
//   int main() {
//     ql::testing::StopSignals stop;   // first: every thread started later inherits the mask
//     ... start the servers, print where they listen ...
//     stop.wait();
//   }
#pragma once

#include <csignal>
#include <thread>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace ql::testing {

class StopSignals {
 public:
  StopSignals() {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
  }

  // Returns once standard input has closed or a stop signal arrived.
  void wait() {
    std::thread stdin_watch([] {
      char buffer[256];
      while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
      }
      ::kill(::getpid(), SIGTERM);
    });
    stdin_watch.detach();
    int signal = 0;
    sigwait(&signals_, &signal);
  }

 private:
  sigset_t signals_;
};

}  // namespace ql::testing
