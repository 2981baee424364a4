// The loopback listener's sockets, one table for BSD sockets and Winsock: a listener on
// 127.0.0.1 at a port the system picks, waits that wake for a connection, data or the event,
// non-blocking accepts and reads, the answer-then-close, and the owner check of the connecting
// peer, in this process and from a child program.
#include "platform/loopback_tcp.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "loopback_client.hpp"
#include "platform/game_job.hpp"
#include "under_wine.hpp"

#ifdef _WIN32
#include <windows.h>
#else
extern char** environ;
#endif

namespace {

using namespace std::chrono_literals;
using ql::platform::AcceptOutcome;
using ql::platform::ReadOutcome;
using ql::platform::Socket;
using ql::testing::LoopbackClient;

constexpr auto kLoopbackPatience = 10s;

// Waits until `socket` has something to read (or the patience runs out).
bool loopback_wait_for(const ql::platform::WakeEvent& wake, const Socket& socket) {
  const std::array<const Socket*, 1> sockets{&socket};
  const auto deadline = std::chrono::steady_clock::now() + kLoopbackPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ql::platform::wait_readable(wake, sockets, 100ms).sockets[0]) return true;
  }
  return false;
}

Socket loopback_accept(const ql::platform::WakeEvent& wake, const Socket& listening) {
  if (!loopback_wait_for(wake, listening)) return Socket();
  auto [outcome, connection] = ql::platform::accept_connection(listening);
  EXPECT_EQ(outcome, AcceptOutcome::accepted);
  return std::move(connection);
}

// Everything the connection sends until it ends its sending.
std::string loopback_read_all(const ql::platform::WakeEvent& wake, const Socket& connection) {
  std::string text;
  while (loopback_wait_for(wake, connection)) {
    const auto outcome = ql::platform::read_available(connection, text, 4);
    if (outcome == ReadOutcome::closed || outcome == ReadOutcome::failed) break;
  }
  return text;
}

// Whether this system's connection table names the process of each connection. Wine's names
// none (every owner reads as process 0): there the check must refuse every peer, since an owner
// that cannot be found is never taken for this user.
bool loopback_owners_known() {
  return !ql::testing::running_under_wine();
}

std::vector<std::string> loopback_environment() {
  std::vector<std::string> entries;
#ifdef _WIN32
  // Winsock needs SystemRoot in a child's environment.
  char* block = GetEnvironmentStringsA();
  for (const char* entry = block; *entry != '\0'; entry += std::strlen(entry) + 1)
    entries.emplace_back(entry);
  FreeEnvironmentStringsA(block);
#else
  for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
#endif
  return entries;
}

TEST(LoopbackTcp, ListensAcceptsReadsAndAnswersOnTheLoopbackAddress) {
  auto listener = ql::platform::listen_on_loopback();
  ASSERT_TRUE(listener);
  EXPECT_NE(listener->port, 0);
  ql::platform::WakeEvent wake;

  // Nothing waiting yet: a quick wait reports nothing, an accept finds nothing.
  const std::array<const Socket*, 1> listening{&listener->socket};
  const auto idle = ql::platform::wait_readable(wake, listening, 20ms);
  EXPECT_FALSE(idle.woken || idle.sockets[0]);
  EXPECT_EQ(ql::platform::accept_connection(listener->socket).first, AcceptOutcome::nothing);

  LoopbackClient client(listener->port);
  ASSERT_TRUE(client.connected());
  const Socket connection = loopback_accept(wake, listener->socket);
  ASSERT_TRUE(connection.valid());
  EXPECT_EQ(ql::platform::peer_is_this_user(connection), loopback_owners_known());

  std::string nothing_yet;
  EXPECT_EQ(ql::platform::read_available(connection, nothing_yet, 16), ReadOutcome::nothing);
  ASSERT_TRUE(client.send_text("GET / HTTP/1.1\r\n\r\n"));
  client.finish_sending();
  EXPECT_EQ(loopback_read_all(wake, connection), "GET / HTTP/1.1\r\n\r\n");

  ql::platform::answer_and_finish(connection, "HTTP/1.1 200 OK\r\n\r\n", 1024, 100ms);
  EXPECT_EQ(client.receive_to_end(), "HTTP/1.1 200 OK\r\n\r\n");
}

TEST(LoopbackTcp, TheEventWakesAWaitFromAnotherThread) {
  auto listener = ql::platform::listen_on_loopback();
  ASSERT_TRUE(listener);
  ql::platform::WakeEvent wake;
  const std::array<const Socket*, 1> listening{&listener->socket};
  std::thread ringer([&] {
    std::this_thread::sleep_for(50ms);
    wake.ring();
  });
  const auto woken = ql::platform::wait_readable(wake, listening, 10s);
  ringer.join();
  EXPECT_TRUE(woken.woken);
  EXPECT_FALSE(woken.sockets[0]);
  EXPECT_TRUE(ql::platform::wait_readable(wake, listening, 0ms).woken) << "an event stays set";
}

TEST(LoopbackTcp, APeerInAnotherProcessOfThisUserIsRecognised) {
  auto listener = ql::platform::listen_on_loopback();
  ASSERT_TRUE(listener);
  ql::platform::WakeEvent wake;
  ql::platform::ProcessJobs jobs;
  const auto program = std::filesystem::absolute(QL_PLATFORM_CHILD).make_preferred();
  auto child = jobs.start_held({.executable = program,
                                .arguments = {"talk", std::to_string(listener->port), "hello"},
                                .environment = loopback_environment(),
                                .working_folder = program.parent_path()});
  ASSERT_TRUE(child) << child.error().message();
  ASSERT_TRUE(child->resume());

  const Socket connection = loopback_accept(wake, listener->socket);
  ASSERT_TRUE(connection.valid());
  EXPECT_EQ(ql::platform::peer_is_this_user(connection), loopback_owners_known());
  EXPECT_EQ(loopback_read_all(wake, connection), "hello");
  ql::platform::answer_and_finish(connection, "heard hello", 1024, 100ms);
  EXPECT_EQ(
      child->wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(kLoopbackPatience)),
      0u);
}

}  // namespace
