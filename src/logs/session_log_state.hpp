// What the launch logs keep for the life of the process: the current launch-session folder and
// the counter behind the session ids. The composition root creates one and hands it down.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/marked_lock.hpp"

namespace ql::logs {

struct SessionLogState {
  // The current launch-session folder, or none. A marked lock reads as none and is not
  // written, so launcher.log lines stop rather than fail.
  core::MarkedLock<std::optional<std::filesystem::path>> session_log_folder;
  // Advanced once per launch-session id.
  std::atomic<std::uint32_t> launch_session_counter{0};
};

}  // namespace ql::logs
