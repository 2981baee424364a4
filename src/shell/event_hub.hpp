// Where events go. An event of the native side reaches the native listeners and then the page;
// an event that the page emits reaches the page's listeners only, so a page can never pose as
// the system to native code (a forged "deep-link://new-url", for example).
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/shell.hpp"

namespace ql::shell {

class EventHub {
 public:
  // Delivers an event to the page (the shell's script call).
  using PageSink = std::function<void(std::string_view event, const nlohmann::json& payload)>;
  explicit EventHub(PageSink page) : page_(std::move(page)) {}

  int listen(std::string_view event, Shell::EventHandler handler);
  void unlisten(int id);

  // Raised by native code.
  void emit_native(std::string_view event, const nlohmann::json& payload);
  // Raised by the page ("plugin:event|emit").
  void emit_from_page(std::string_view event, const nlohmann::json& payload);

 private:
  PageSink page_;
  std::mutex mutex_;
  std::map<int, std::pair<std::string, Shell::EventHandler>> native_;
  int next_ = 1;
};

}  // namespace ql::shell
