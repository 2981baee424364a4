#include "auth/deep_links.hpp"

#include "core/marked_lock.hpp"

namespace ql::auth {
namespace {

core::MarkedLock<std::vector<std::string>>& received(core::ProcessState& state) {
  return state.received_deep_links.get<core::MarkedLock<std::vector<std::string>>>();
}

}  // namespace

void handle_deep_link(app::App app, const std::string& url) {
  auto guard = received(*app.state).lock();
  guard->push_back(url);
}

std::vector<std::string> received_deep_links(app::App app) {
  auto guard = received(*app.state).lock();
  return *guard;
}

}  // namespace ql::auth
