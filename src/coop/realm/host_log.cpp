#include "coop/realm/host_log.hpp"

#include <system_error>
#include <utility>

#include "launch/logs/launcher_log.hpp"
#include "launch/logs/log_line.hpp"
#include "launch/logs/log_time.hpp"
#include "platform/posix/fd_io.hpp"
#include "platform/posix/no_follow.hpp"

namespace ql::coop {
namespace {

void set_notice(RealmHosting& hosting, std::optional<std::string> text, RealmHostNoticeKind kind) {
  auto state = hosting.realm_host_state().lock();
  replace_realm_host_notice(*state, std::move(text), kind);
}

}  // namespace

std::optional<std::filesystem::path> realm_host_log_file() {
  // The folder of launcher-exit.log is the launcher's logs folder.
  auto exit_log = launch::logs::exit_log_file();
  if (!exit_log) return std::nullopt;
  return exit_log->parent_path() / "realm-host.log";
}

void append_realm_host_log(const RealmHostLog& log, std::string_view message) {
  if (!log.file) return;
  std::error_code ec;
  std::filesystem::create_directories(log.file->parent_path(), ec);
  if (ec) return;
  const auto fd = platform::open_append(*log.file);
  if (!fd) return;
  const std::string line =
      launch::logs::timed_log_line(launch::logs::log_time_at(log.clock->now()), message);
  (void)platform::write_all(fd->get(), line);
}

void set_realm_host_notice(RealmHosting& hosting, std::optional<std::string> text) {
  set_notice(hosting, std::move(text), RealmHostNoticeKind::info);
}

void set_realm_host_error(RealmHosting& hosting, std::optional<std::string> text) {
  set_notice(hosting, std::move(text), RealmHostNoticeKind::error);
}

}  // namespace ql::coop
