// The lost-task sentences that commands of more than one area answer.
#pragma once

#include <string_view>

namespace ql::commands {

// Sign-in, account and notice commands.
inline constexpr std::string_view kAuthLost =
    "The launcher authentication task stopped unexpectedly.";
// Installation commands, and the build check that compares with the published checksums.
inline constexpr std::string_view kInstallLost = "The installation check stopped unexpectedly.";

}  // namespace ql::commands
