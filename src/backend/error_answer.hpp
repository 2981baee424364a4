// Turns a backend answer outside 200 to 299 into one English sentence for the player: the
// deactivation notice, the sentence of a known error code, or the caller's fallback sentence
// with the server status.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "backend/response.hpp"

namespace ql::backend {

// The sentence for an error answer. A body that could not be read whole counts as empty.
std::string error_from_response(const Response& answer, std::string_view fallback);

// The deactivation sentence when the body is the backend's ACCOUNT_DEACTIVATED refusal.
std::optional<std::string> read_deactivation_notice(std::string_view body);

// The `error.code` of an error body; none when the body is not strict JSON, holds a member twice,
// or `error` or `code` is absent, null or of another type.
std::optional<std::string> read_error_code(std::string_view body);

// The code table's sentence (coded form for the four codes the web UI maps itself), else
// "<fallback> (server status <status>)".
std::string backend_error_message(long status, std::optional<std::string_view> code,
                                  std::string_view fallback);

// "<code>: <message>".
std::string format_coded_error(std::string_view code, std::string_view message);

// The sentence of a code in the table and whether it takes the coded form; none for a code the
// table does not hold (compared exactly).
struct CodeEntry {
  std::string_view code;
  std::string_view sentence;
  bool coded;
};
const CodeEntry* find_error_code(std::string_view code);

}  // namespace ql::backend
