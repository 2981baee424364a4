// Deep links of the launcher's scheme ("velmora://auth/complete?code=..."), handed over by a
// second start, by the start arguments or by the deep-link plugin. Until the sign-in flows are
// built, each URL is recorded in arrival order.
#pragma once

#include <string>
#include <vector>

#include "app/app.hpp"

namespace ql::auth {

// Takes one deep link (any absolute URL; other schemes are the handler's to judge).
void handle_deep_link(app::App app, const std::string& url);

// The URLs handed to handle_deep_link so far, in order.
std::vector<std::string> received_deep_links(app::App app);

}  // namespace ql::auth
