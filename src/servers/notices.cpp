/*
 * Fetches the launcher notices, reduces the JSON answer to cleaned records and writes such records
 * back as JSON. fetch_notices sends the request and hands the parsed body to
 * read_launcher_notices, which runs both arrays through take_items with a function that accepts or
 * skips one element. Failures of the request come back as a sentence, whereas a 404 or a body that
 * is not JSON counts as having no notices. Lengths are measured with scalar_count, so text that is
 * not valid UTF-8 is refused rather than shortened.
 */
#include "servers/notices.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "backend/calls.hpp"
#include "servers/notices_text.hpp"

namespace ql::servers {
namespace {

constexpr std::size_t kIdMax = 64;
constexpr std::size_t kEventAtMax = 40;

constexpr std::string_view kAnnouncementTones[] = {"info", "warning", "critical"};
constexpr std::string_view kTagTones[] = {"info", "warning", "danger", "success"};

// A string member of an object, or null.
const std::string* string_member(const backend::Json& item, std::string_view key) {
  if (!item.is_object()) return nullptr;
  const auto it = item.find(key);
  if (it == item.end() || !it->is_string()) return nullptr;
  // The pointer leads into `item` and is good only while that value lives unchanged.
  return it->get_ptr<const std::string*>();
}

// The trimmed text when it has 1 to `max` characters.
std::optional<std::string> trimmed_within(const std::string* text, std::size_t max) {
  if (text == nullptr) return std::nullopt;
  const std::string_view trimmed = trim_white_space(*text);
  const auto count = scalar_count(trimmed);
  // No count means malformed UTF-8, which is treated like an empty or overlong text. With a limit
  // of 64, 64 characters pass and 65 give none.
  if (!count || *count == 0 || *count > max) return std::nullopt;
  return std::string(trimmed);
}

// Taking the array by reference lets its size be deduced, so each list of tones can have its own
// length. The match is exact: "danger" passes for a tag but not for an announcement, and "Warning"
// for neither.
template <std::size_t N>
std::optional<std::string> tone_of(const backend::Json& item, const std::string_view (&tones)[N]) {
  const std::string* tone = string_member(item, "tone");
  if (tone == nullptr || std::ranges::find(tones, *tone) == std::end(tones)) return std::nullopt;
  return *tone;
}

const backend::Json& array_member(const backend::Json& value, std::string_view key) {
  // A reference is returned, so the fallback has to outlive the call. It lets a missing or
  // mistyped member read as an empty list.
  static const backend::Json kEmpty = backend::Json::array();
  if (!value.is_object()) return kEmpty;
  const auto it = value.find(key);
  return it != value.end() && it->is_array() ? *it : kEmpty;
}

// Walks the source in order, counting skipped elements too, until `limit` items are taken;
// `take` gives the item of one element or none to skip it. A repeated id is skipped.
template <class Item, class Take>
std::vector<Item> take_items(const backend::Json& source, std::size_t limit, Take take) {
  std::vector<Item> items;
  for (std::size_t i = 0; i < source.size() && items.size() < limit; ++i) {
    // `i` is the position in the source, not among the taken items: if the first two elements are
    // skipped, a third without an id is still "notice-2".
    std::optional<Item> item = take(source[i], i);
    if (!item) continue;
    const bool repeated =
        std::ranges::any_of(items, [&](const Item& taken) { return taken.id == item->id; });
    if (!repeated) items.push_back(*std::move(item));
  }
  return items;
}

}  // namespace

std::string notices_status_sentence(long status) {
  return fmt::format("The notices answered {}.", status);
}

std::string notice_item_id(const backend::Json& item, std::size_t index) {
  if (auto id = trimmed_within(string_member(item, "id"), kIdMax)) return *std::move(id);
  return fmt::format("notice-{}", index);
}

std::optional<std::string> clean_notice_text(const backend::Json& value, std::size_t max_chars) {
  if (!value.is_string()) return std::nullopt;
  // Cleaning comes before the length check, so "a", three spaces and "b" count as 3 characters,
  // and a text of spaces alone ends up empty and is refused.
  auto cleaned = collapse_white_space(value.get_ref<const std::string&>());
  if (!cleaned || cleaned->empty()) return std::nullopt;
  const auto count = scalar_count(*cleaned);
  if (!count || *count > max_chars) return std::nullopt;
  return cleaned;
}

LauncherNotices read_launcher_notices(const backend::Json& value) {
  const auto text_of = [](const backend::Json& item,
                          std::size_t max) -> std::optional<std::string> {
    // The member is checked first because operator[] on a const JSON object requires the key to
    // exist.
    if (!item.is_object() || !item.contains("text")) return std::nullopt;
    return clean_notice_text(item["text"], max);
  };
  LauncherNotices notices;
  notices.announcements = take_items<NoticeItem>(
      array_member(value, "announcements"), kMaxAnnouncements,
      [&](const backend::Json& item, std::size_t i) -> std::optional<NoticeItem> {
        // Tone and text decide whether the element is kept. A bad id is replaced and a bad eventAt
        // is left out, so neither costs the announcement.
        auto tone = tone_of(item, kAnnouncementTones);
        if (!tone) return std::nullopt;
        std::string id = notice_item_id(item, i);
        auto text = text_of(item, kAnnouncementTextMax);
        if (!text) return std::nullopt;
        return NoticeItem{.id = std::move(id),
                          .text = *std::move(text),
                          .tone = *std::move(tone),
                          .event_at = trimmed_within(string_member(item, "eventAt"), kEventAtMax)};
      });
  // Repeated ids are looked for within one list, so a tag may have the same id as an announcement.
  notices.tags = take_items<NoticeTag>(
      array_member(value, "tags"), kMaxTags,
      [&](const backend::Json& item, std::size_t i) -> std::optional<NoticeTag> {
        auto tone = tone_of(item, kTagTones);
        if (!tone) return std::nullopt;
        std::string id = notice_item_id(item, i);
        auto text = text_of(item, kTagTextMax);
        if (!text) return std::nullopt;
        return NoticeTag{.id = std::move(id), .text = *std::move(text), .tone = *std::move(tone)};
      });
  return notices;
}

std::expected<LauncherNotices, std::string> fetch_notices(backend::BackendClients& clients,
                                                          const config::BackendSettings& settings,
                                                          std::string_view base_url) {
  auto client = backend::get_official_client(clients, settings);
  if (!client) return std::unexpected(std::move(client.error()));
  backend::Request request =
      backend::make_request(backend::Method::get, std::string(base_url) + "/launcher/v1/notices");
  // Both limits belong to the request and must be set before it is sent.
  request.time_limit = kNoticesTimeLimit;
  request.max_body_bytes = kNoticesBodyLimit;
  const backend::SendResult sent = client->send(request);
  if (!sent) return std::unexpected(std::string(kNoticesUnreachable));
  // Tested before the general status check, which would turn a 404 into an error sentence.
  if (sent->status == 404) return LauncherNotices{};
  if (!sent->success()) return std::unexpected(notices_status_sentence(sent->status));
  // A cut-off body is reported here because it would probably fail to parse below and then pass
  // for an empty set of notices.
  if (!sent->body_complete) return std::unexpected(std::string(kNoticesUnreachable));
  // Forgiving: the body is any JSON value; repeated members keep their last value.
  auto document = backend::Json::parse(sent->body, nullptr, false);
  // The parser was told not to throw, so malformed JSON arrives as a discarded value.
  if (document.is_discarded()) return LauncherNotices{};
  return read_launcher_notices(document);
}

backend::OrderedJson write_launcher_notices(const LauncherNotices& notices) {
  backend::OrderedJson out = backend::OrderedJson::object();
  // Both arrays are created even when there is nothing to put in them, so a reader of the result
  // finds [] instead of a missing member.
  out["announcements"] = backend::OrderedJson::array();
  for (const NoticeItem& item : notices.announcements) {
    backend::OrderedJson j = backend::OrderedJson::object();
    j["id"] = item.id;
    j["text"] = item.text;
    j["tone"] = item.tone;
    if (item.event_at) j["eventAt"] = *item.event_at;
    out["announcements"].push_back(std::move(j));
  }
  out["tags"] = backend::OrderedJson::array();
  for (const NoticeTag& tag : notices.tags) {
    backend::OrderedJson j = backend::OrderedJson::object();
    j["id"] = tag.id;
    j["text"] = tag.text;
    j["tone"] = tag.tone;
    out["tags"].push_back(std::move(j));
  }
  return out;
}

}  // namespace ql::servers
