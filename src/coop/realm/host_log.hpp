// The two traces every realm hosting action leaves: a line in realm-host.log and the notice the
// host panel shows until the next action replaces or clears it.
//
// realm-host.log lies beside the launcher's other logs (<local data>/Velmora/Logs). A line is
// "[" UTC time with milliseconds and a trailing Z "] " message LF; the file only grows. Every
// line opens the file, appends with one write and closes it, so concurrent lines never split
// each other; every problem with the file is silent and the caller's work goes on.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "coop/realm/host_state.hpp"
#include "platform/clock.hpp"

namespace ql::coop {

// <local data>/Velmora/Logs/realm-host.log; none when the local data folder is not known.
std::optional<std::filesystem::path> realm_host_log_file();

// Where realm-host.log lines go and the clock that stamps them.
struct RealmHostLog {
  // None drops every line.
  std::optional<std::filesystem::path> file = realm_host_log_file();
  const platform::Clock* clock = &platform::system_clock();
};

// Appends one line, making the file's folder with its parents when missing; reports nothing.
void append_realm_host_log(const RealmHostLog& log, std::string_view message);

// The panel's notice becomes `text` as info (set_realm_host_notice) or as an error
// (set_realm_host_error); none clears it. Holds only the state's mutex, only for the change.
void set_realm_host_notice(RealmHosting& hosting, std::optional<std::string> text);
void set_realm_host_error(RealmHosting& hosting, std::optional<std::string> text);

}  // namespace ql::coop
