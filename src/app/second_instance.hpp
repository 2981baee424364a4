// What the running launcher does when the executable is started again: bring window "main"
// forward (or rebuild it when it is gone) and hand every argument that parses as an absolute
// URL to the deep-link handler.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"

namespace ql::app {

// `args` is the second start's command line, the executable path first. The working directory
// is not used.
void on_second_instance(App app, const std::vector<std::string>& args, const std::string& cwd);

// Whether `text` parses as an absolute URL: a scheme (a letter, then letters, digits, "+", "-"
// or "."), ":" and the rest; the special web schemes also need a host.
bool parses_as_absolute_url(std::string_view text);

}  // namespace ql::app
