/*
 * Finds the realm log, appends lines to it and sets the panel's notice. The path is derived from
 * the folder of the launcher's exit log; both notice setters go through one helper that locks the
 * state and replaces text and kind together.
 */
#include "coop/realm/host_log.hpp"

#include <system_error>
#include <utility>

#include "logs/launcher_log.hpp"
#include "logs/log_line.hpp"
#include "logs/log_time.hpp"
#include "platform/file.hpp"

namespace ql::coop {
namespace {

// Callers must not hold the state's lock, which is taken here.
void set_notice(RealmHosting& hosting, std::optional<std::string> text, RealmHostNoticeKind kind) {
  auto state = hosting.realm_host_state().lock();
  replace_realm_host_notice(*state, std::move(text), kind);
}

}  // namespace

std::optional<std::filesystem::path> realm_host_log_file() {
  // The folder of launcher-exit.log is the launcher's logs folder.
  auto exit_log = logs::exit_log_file();
  if (!exit_log) return std::nullopt;
  return exit_log->parent_path() / "realm-host.log";
}

void append_realm_host_log(const RealmHostLog& log, std::string_view message) {
  if (!log.file) return;
  std::error_code ec;
  // An existing folder leaves `ec` clear although the call returns false, so the error is tested
  // and not the result.
  std::filesystem::create_directories(log.file->parent_path(), ec);
  if (ec) return;
  const auto fd = platform::File::open_append(*log.file);
  if (!fd) return;
  const std::string line = logs::timed_log_line(logs::log_time_at(log.clock->now()), message);
  (void)fd->write_all(line);  // the log has nowhere to report its own failure
}

void set_realm_host_notice(RealmHosting& hosting, std::optional<std::string> text) {
  set_notice(hosting, std::move(text), RealmHostNoticeKind::info);
}

void set_realm_host_error(RealmHosting& hosting, std::optional<std::string> text) {
  set_notice(hosting, std::move(text), RealmHostNoticeKind::error);
}

}  // namespace ql::coop
