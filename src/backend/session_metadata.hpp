// The launch-session record read back from a launch-session folder's metadata.json.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "backend/strict_json.hpp"

namespace ql::backend {

struct StoredSessionMetadata {
  std::string launch_session_id;
  std::string started_at;
  std::string account_id;
  std::string channel;
  // The server whose sign-in launched the game: "official" or a local server's id.
  std::string auth_scope = "official";
  std::optional<std::string> exited_at;
  std::optional<std::uint32_t> exit_code;
  bool operator==(const StoredSessionMetadata&) const = default;
};

// None when the file's text does not read under the strict rules. The time texts are kept as
// they stand; the writer's extra members (displayName, gameExePath) are skipped.
std::optional<StoredSessionMetadata> read_stored_session_metadata(std::string_view text);
std::optional<StoredSessionMetadata> stored_session_metadata_from_json(const Json& value);

}  // namespace ql::backend
