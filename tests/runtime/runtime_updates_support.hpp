// What the runtime update and prefetch tests share: the fake backend serving a release signed by
// the run's own key, a game folder, account tokens on a script, and a way to await a task.
#pragma once

#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/task_runtime.hpp"
#include "runtime/runtime_updates.hpp"
#include "testing/fake_backend/fake_backend.hpp"
#include "testing/fake_backend/routes_runtime.hpp"
#include "testing/support/temp_dir.hpp"
#include "tests/runtime/test_signer.hpp"

namespace ql::testing {

using runtime::RuntimeServer;
using runtime::RuntimeUpdateEnv;

// Access tokens in the order given (the last one repeats), or one sentence for every request.
class ScriptedTokens final : public backend::TokenProvider {
 public:
  std::vector<std::string> tokens{"token-1"};
  std::optional<std::string> error;
  int gets = 0;
  int drops = 0;

  std::expected<std::string, std::string> get_access_token(const backend::BackendTarget&) override {
    ++gets;
    if (error) return std::unexpected(*error);
    return tokens[std::min<std::size_t>(gets - 1, tokens.size() - 1)];
  }
  void drop_cached_access_token(const backend::BackendTarget&) override { ++drops; }
  std::expected<std::string, std::string> force_refresh_session(
      const backend::BackendTarget&) override {
    return std::unexpected("not used by the runtime updates");
  }
};

inline std::string old_file(const std::string& name) {
  return "old " + name;
}
inline std::string new_file(const std::string& name) {
  return "new " + name + " of release 2.0.0";
}

// A game folder beside a fake backend that publishes release 2.0.0 (Velmora.dll and winmm.dll)
// on "beta" and "stable", signed by a key of this run.
class RuntimeReleaseFixture {
 public:
  RuntimeReleaseFixture();

  RuntimeReleaseContent release() const;
  // The game executable and the old runtime files.
  void put_game(bool with_runtime_files = true);
  std::string installed(const std::string& name) const;
  RuntimeServer server() const { return RuntimeServer::managed(exe); }
  RuntimeUpdateEnv env(bool game_running = false);

  FakeBackend fake;
  RuntimeReleases releases{fake.url()};
  TestSigner signer;
  ScriptedTokens tokens;
  TempDir temp{"ql-runtime-updates"};
  std::filesystem::path game = temp / "Binaries" / "Win64";
  std::filesystem::path exe = game / "Quellmark-Win64-Shipping.exe";
  std::ostringstream diagnostics;
};

// Runs `task` on `runtime` and waits for its answer.
template <class T>
T await_on(core::TaskRuntime& runtime, asio::awaitable<T> task) {
  auto promise = std::make_shared<std::promise<T>>();
  auto answer = promise->get_future();
  runtime.spawn(
      [](asio::awaitable<T> t, std::shared_ptr<std::promise<T>> p) -> asio::awaitable<void> {
        T value = co_await std::move(t);
        p->set_value(std::move(value));
      }(std::move(task), promise));
  return answer.get();
}

}  // namespace ql::testing
