// The runtime prefetch: once per process, right after start-up, the selected server's runtime
// files are brought up to date in the background so that Play later finds them current. It
// answers nobody; an install that fails leaves one "[runtime prefetch] " line on the diagnostic
// stream, and the launch installs the files itself before the game starts.
#pragma once

#include <expected>
#include <functional>
#include <ostream>
#include <string>

#include "platform/folders.hpp"
#include "runtime/prefetch.hpp"
#include "runtime/runtime_updates.hpp"
#include "servers/servers_state.hpp"

namespace ql::runtime {

struct PrefetchEnv {
  core::TaskRuntime* runtime = nullptr;
  // The selected server, or the official one (asked twice: before and after the policy).
  std::function<RuntimeServer()> selected_server;
  // The official account policy's channel; blocks, so it runs on the blocking-task pool. Any
  // failure (nobody signed in, for one) ends the prefetch silently.
  std::function<std::expected<std::string, std::string>()> policy_channel;
  // The install, install_runtime_files in production.
  std::function<asio::awaitable<InstallOutcome>(RuntimeServer, std::string)> install;
  std::ostream* diagnostics = nullptr;
};

class RuntimePrefetch final : public Prefetch {
 public:
  explicit RuntimePrefetch(PrefetchEnv env) : env_(std::move(env)) {}
  asio::awaitable<void> runtime_prefetch_task() override;

 private:
  PrefetchEnv env_;
};

// The selected server's runtime view from the server list: a local server keeps its own runtime
// files; any other server's are installed beside its game, whose folder problem is the refusal.
RuntimeServer selected_runtime_server(const servers::ServersEnv& env);

}  // namespace ql::runtime
