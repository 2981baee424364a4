// Deep links of the launcher's scheme ("velmora://auth/complete?code=..."), handed over by a
// second start, by the start arguments or by the deep-link plugin. Until the sign-in flows are
// built, each URL is recorded in arrival order in the accounts' inbox.
#pragma once

#include <string>
#include <vector>

#include "core/marked_lock.hpp"

namespace ql::auth {

// The deep links received so far; one per process, created by the composition root.
struct DeepLinkInbox {
  core::MarkedLock<std::vector<std::string>> received;
};

// Takes one deep link (any absolute URL; other schemes are the handler's to judge).
void handle_deep_link(DeepLinkInbox& inbox, const std::string& url);

// The URLs handed to handle_deep_link so far, in order.
std::vector<std::string> received_deep_links(DeepLinkInbox& inbox);

// What the setup hook asks of the accounts, in this order: subscribe to deep links handed to
// the running launcher, then hand over the ones it was started with (so a link that arrives
// during start-up is not lost between the two).
class DeepLinkHooks {
 public:
  virtual ~DeepLinkHooks() = default;
  virtual void register_deep_link_listener() = 0;
  virtual void handle_launch_deep_links() = 0;
};

}  // namespace ql::auth
