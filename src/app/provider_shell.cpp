#include "app/provider_shell.hpp"

#include <nlohmann/json.hpp>

#include "config/app_context.hpp"
#include "core/ascii_case.hpp"
#include "shell/opener.hpp"
#include "shell/single_instance.hpp"

namespace ql::app {

void ShellProviderBridge::emit(std::string_view event, const nlohmann::json& payload) {
  shell_.emit(event, payload);
}

std::expected<void, std::string> ShellProviderBridge::open_in_browser(std::string_view url) {
  // The authorize URL carries the flow's state: it goes to the browser through a page only
  // this user can read, never on a command line.
  auto folder = shell::instance_folder();
  if (!folder) return std::unexpected(std::move(folder.error()));
  return shell::open_url_privately(url, *folder);
}

void ShellProviderBridge::listen(std::function<void(const nlohmann::json&)> handler) {
  (void)shell_.listen("deep-link://new-url", std::move(handler));
}

std::optional<std::vector<std::string>> ShellProviderBridge::launch_urls() {
  const std::string prefix = std::string(config::kDeepLinkScheme) + ":";
  std::vector<std::string> urls;
  for (std::size_t i = 1; i < start_args_.size(); ++i)
    if (core::ascii_lower(std::string_view(start_args_[i]).substr(0, prefix.size())) == prefix)
      urls.push_back(start_args_[i]);
  if (urls.empty()) return std::nullopt;
  return urls;
}

}  // namespace ql::app
