/*
 * Reads a stored launch session from JSON, giving the whole record or none if a member fails the
 * strict rules.
 */
#include "backend/session_metadata.hpp"

namespace ql::backend {

std::optional<StoredSessionMetadata> stored_session_metadata_from_json(const Json& value) {
  RecordReader r(value);
  StoredSessionMetadata out;
  out.launch_session_id = r.text("launchSessionId");
  out.started_at = r.text("startedAt");
  out.account_id = r.text("accountId");
  out.channel = r.text("channel");
  // A record without this member counts as official, but an explicit null is invalid. The exit
  // members below treat null as absent.
  out.auth_scope = r.optional_text("authScope", NullMeans::invalid).value_or("official");
  out.exit_code = r.optional_u32("exitCode", NullMeans::absent);
  out.exited_at = r.optional_text("exitedAt", NullMeans::absent);
  if (!r.ok()) return std::nullopt;
  return out;
}

std::optional<StoredSessionMetadata> read_stored_session_metadata(std::string_view text) {
  return read_strict(text, stored_session_metadata_from_json);
}

}  // namespace ql::backend
