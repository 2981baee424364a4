// The fake backend as a program, for end-to-end tests and the local sandbox. It writes the run's
// CA certificate to a file, prints where it listens and where the CA is, and serves until its
// standard input closes or it is stopped.
//
//   ql-fake-backend [--ca-out <file>] [--plain-http] [--account <email>:<password>[:<name>]]...
// The account routes (fake_accounts.hpp) are served, with one account per --account.
//   prints:  url=https://127.0.0.1:<port>
//            localhost_url=https://localhost:<port>
//            http_url=http://localhost:<port>        (with --plain-http)
//            ca=<file>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "testing/fake_backend/fake_accounts.hpp"
#include "testing/fake_backend/fake_backend.hpp"

int main(int argc, char** argv) {
  std::filesystem::path ca_out;
  ql::testing::FakeBackend::Options options;
  ql::testing::FakeAccounts accounts;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--ca-out" && i + 1 < argc) {
      ca_out = argv[++i];
    } else if (arg == "--plain-http") {
      options.plain_http = true;
    } else if (arg == "--account" && i + 1 < argc) {
      // <email>:<password>[:<name>]
      const std::string spec = argv[++i];
      const auto first = spec.find(':');
      const auto second = spec.find(':', first == std::string::npos ? first : first + 1);
      if (first == std::string::npos) {
        std::cerr << "--account wants <email>:<password>[:<name>]\n";
        return 2;
      }
      accounts.add_account(
          {.email = spec.substr(0, first),
           .password =
               spec.substr(first + 1, second == std::string::npos ? second : second - first - 1),
           .display_name = second == std::string::npos ? "" : spec.substr(second + 1)});
    } else {
      std::cerr << "usage: ql-fake-backend [--ca-out <file>] [--plain-http] "
                   "[--account <email>:<password>[:<name>]]...\n";
      return 2;
    }
  }
  if (ca_out.empty()) {
    ca_out = std::filesystem::temp_directory_path() /
             ("ql-fake-backend-ca-" + std::to_string(::getpid()) + ".pem");
  }
  ql::testing::FakeBackend fake(options);
  fake.add_routes(accounts.routes());
  fake.add_routes(ql::testing::launch_routes());
  {
    std::ofstream out(ca_out, std::ios::binary | std::ios::trunc);
    out << ql::testing::FakeBackend::ca_pem();
    if (!out) {
      std::cerr << "cannot write " << ca_out << "\n";
      return 1;
    }
  }
  std::cout << "url=" << fake.url() << "\n"
            << "localhost_url=" << fake.localhost_url() << "\n";
  if (options.plain_http) std::cout << "http_url=" << fake.http_url() << "\n";
  std::cout << "ca=" << ca_out.string() << std::endl;

  // Serve until stdin closes or SIGINT/SIGTERM arrives.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::thread stdin_watch([] {
    char buffer[256];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    ::kill(::getpid(), SIGTERM);
  });
  stdin_watch.detach();
  int signal = 0;
  sigwait(&stop_signals, &signal);
  return 0;
}
