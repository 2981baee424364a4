// What the Google and Discord flows need of the desktop shell: events to the web UI, the system
// opener (an argument vector, never a shell line), the deep-link event, and the deep links among
// the program's own start arguments.
#pragma once

#include <string>
#include <vector>

#include "auth/deep_links.hpp"
#include "auth/provider_flows.hpp"
#include "shell/shell.hpp"

namespace ql::app {

class ShellProviderBridge final : public auth::ProviderShell, public auth::DeepLinkSource {
 public:
  // `start_args`: the program's command line, executable path first.
  ShellProviderBridge(shell::Shell& shell, std::vector<std::string> start_args)
      : shell_(shell), start_args_(std::move(start_args)) {}

  void emit(std::string_view event, const nlohmann::json& payload) override;
  [[nodiscard]] std::expected<void, std::string> open_in_browser(std::string_view url) override;
  void listen(std::function<void(const nlohmann::json&)> handler) override;
  std::optional<std::vector<std::string>> launch_urls() override;

 private:
  shell::Shell& shell_;
  std::vector<std::string> start_args_;
};

}  // namespace ql::app
