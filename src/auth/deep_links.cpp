#include "auth/deep_links.hpp"

namespace ql::auth {

void handle_deep_link(DeepLinkInbox& inbox, const std::string& url) {
  auto guard = inbox.received.lock();
  guard->push_back(url);
}

std::vector<std::string> received_deep_links(DeepLinkInbox& inbox) {
  auto guard = inbox.received.lock();
  return *guard;
}

}  // namespace ql::auth
