// The command bodies, bound by name. Each area's file (core, auth, servers, install, ...) binds
// its own commands; a command whose subsystem is not built yet has no body and is listed in
// not_yet_available(), so it is plain what is still missing.
#pragma once

#include <map>
#include <span>
#include <string_view>

#include "app/command.hpp"

namespace ql::commands {

using HandlerMap = std::map<std::string_view, app::Handler, std::less<>>;

// The body of a command, or an empty handler for one that is not available yet.
app::Handler handler_for(std::string_view name);

// Commands whose owning subsystem is not built yet; they answer
// "<name> is not available in this build." after their arguments were read.
std::span<const std::string_view> not_yet_available();

// Per area.
void bind_core_commands(HandlerMap& map);

}  // namespace ql::commands
