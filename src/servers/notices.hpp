// The service's launcher notices: up to three announcements and four tags from the official
// backend, read forgivingly (an item that does not fit is skipped on its own, an unreadable
// answer or a 404 gives empty lists) and cleaned for display. Their texts are data: they are
// shown as sent, after white-space clean-up, and never interpreted.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/clients.hpp"
#include "backend/strict_json.hpp"
#include "config/settings.hpp"

namespace ql::servers {

inline constexpr std::string_view kNoticesUnreachable = "Can't reach the local server right now.";
// "The notices answered {status}."
std::string notices_status_sentence(long status);

inline constexpr std::size_t kMaxAnnouncements = 3;
inline constexpr std::size_t kMaxTags = 4;
inline constexpr std::size_t kAnnouncementTextMax = 280;
inline constexpr std::size_t kTagTextMax = 24;
inline constexpr std::size_t kNoticesBodyLimit = 64 * 1024;
inline constexpr std::chrono::seconds kNoticesTimeLimit{5};

struct NoticeItem {
  std::string id;
  std::string text;
  std::string tone;  // "info", "warning" or "critical"
  std::optional<std::string> event_at;
  bool operator==(const NoticeItem&) const = default;
};

struct NoticeTag {
  std::string id;
  std::string text;
  std::string tone;  // "info", "warning", "danger" or "success"
  bool operator==(const NoticeTag&) const = default;
};

struct LauncherNotices {
  std::vector<NoticeItem> announcements;
  std::vector<NoticeTag> tags;
  bool operator==(const LauncherNotices&) const = default;
};

// The item's "id" trimmed when that is 1 to 64 characters, else "notice-<index>".
std::string notice_item_id(const backend::Json& item, std::size_t index);

// A string value with control characters and white-space runs made single spaces, trimmed;
// none when it is not a string, ends up empty or is longer than `max_chars` characters.
std::optional<std::string> clean_notice_text(const backend::Json& value, std::size_t max_chars);

// The notices of an answer body that is any JSON value.
LauncherNotices read_launcher_notices(const backend::Json& value);

// GET <base_url>/launcher/v1/notices through the official client, 5 s for the whole request.
[[nodiscard]] std::expected<LauncherNotices, std::string> fetch_notices(
    backend::BackendClients& clients, const config::BackendSettings& settings,
    std::string_view base_url);

backend::OrderedJson write_launcher_notices(const LauncherNotices& notices);

}  // namespace ql::servers
