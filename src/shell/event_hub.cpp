/*
 * Keeps native listeners by id and passes events on to them and the page. The mutex guards the
 * listener table and the id counter, not the delivery.
 */
#include "shell/event_hub.hpp"

#include <vector>

namespace ql::shell {

int EventHub::listen(std::string_view event, Shell::EventHandler handler) {
  std::lock_guard lock(mutex_);
  const int id = next_++;
  native_.emplace(id, std::make_pair(std::string(event), std::move(handler)));
  return id;
}

void EventHub::unlisten(int id) {
  std::lock_guard lock(mutex_);
  native_.erase(id);
}

void EventHub::emit_native(std::string_view event, const nlohmann::json& payload) {
  std::vector<Shell::EventHandler> handlers;
  {
    std::lock_guard lock(mutex_);  // handlers run unlocked: they may listen or unlisten
    // Handlers are copied in id order, the order they were added. One removed after this copy
    // still runs for this event.
    for (const auto& [id, listener] : native_)
      if (listener.first == event) handlers.push_back(listener.second);
  }
  for (const auto& handler : handlers) handler(payload);
  page_(event, payload);
}

void EventHub::emit_from_page(std::string_view event, const nlohmann::json& payload) {
  page_(event, payload);
}

}  // namespace ql::shell
