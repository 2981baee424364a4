/*
 * Reads the backend's answers about the user's own realm into typed views and sends the actions on
 * its players, join requests and join policy. An action checks its input before building a path or
 * body from it, posts the request and leaves the outcome as a notice or an error on the hosting
 * state. Listing the join requests differs: it returns its result or error to the caller. Reading
 * is all or nothing, so one malformed element makes the whole view none.
 */
#include "coop/realm/members.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

#include "core/record_reader.hpp"
#include "core/utf8.hpp"
#include "servers/model/text.hpp"

namespace ql::coop {

namespace {

using core::Json;
using core::NullMeans;
using core::RecordReader;

constexpr std::string_view kMinePath = "/launcher/v1/realms/mine";

// A list that may be absent (empty) but never null: a JSON array whose every element reads as
// `Entry`; one bad element fails the reader.
template <class Entry, class ReadEntry>
std::vector<Entry> optional_list(RecordReader& reader, std::string_view key, ReadEntry read_entry) {
  std::vector<Entry> out;
  // An absent list gives a null pointer and so an empty result; whether the record as a whole was
  // readable is for the caller to ask with ok().
  const Json* list = reader.optional_array(key);
  if (list == nullptr) return out;
  out.reserve(list->size());
  for (const Json& element : *list) {
    std::optional<Entry> entry = read_entry(element);
    if (!entry) {
      // Marks the reader as failed, so the caller's ok() check rejects the record and the empty
      // vector returned here is not mistaken for an empty list.
      reader.require(false);
      return {};
    }
    out.push_back(std::move(*entry));
  }
  return out;
}

// A player entry: `accountId` (required) and `displayName`, then the entry's own members.
template <class Entry, class ReadMore>
std::optional<Entry> player_from_json(const Json& value, ReadMore read_more) {
  // The reader remembers a failure, so the fields are read one after another without checks and
  // ok() is asked once at the end.
  RecordReader r(value);
  Entry out;
  out.account_id = r.text("accountId");
  out.display_name = r.optional_text("displayName", NullMeans::absent);
  // Has to run before the ok() check, so that a fault in the entry's own members also refuses the
  // entry.
  read_more(r, out);
  if (!r.ok()) return std::nullopt;
  return out;
}

std::optional<MemberView> member_from_json(const Json& value) {
  return player_from_json<MemberView>(value, [](RecordReader&, MemberView&) {});
}

std::optional<BanView> ban_from_json(const Json& value) {
  return player_from_json<BanView>(value, [](RecordReader& r, BanView& out) {
    out.reason = r.optional_text("reason", NullMeans::absent);
    out.at = r.optional_text("at", NullMeans::absent);
  });
}

std::optional<JoinRequestSummary> join_request_from_json(const Json& value) {
  return player_from_json<JoinRequestSummary>(value, [](RecordReader& r, JoinRequestSummary& out) {
    out.at = r.optional_text("at", NullMeans::absent);
  });
}

std::optional<HostedRealm> hosted_realm_from_json(const Json& value) {
  RecordReader r(value);
  HostedRealm out;
  out.name = r.text("name");
  out.members = optional_list<MemberView>(r, "members", member_from_json);
  out.bans = optional_list<BanView>(r, "bans", ban_from_json);
  // An absent or null policy becomes an empty string and an absent or null count becomes 0; the
  // view does not show that they were missing.
  out.join_policy = r.optional_text("joinPolicy", NullMeans::absent).value_or("");
  out.join_request_count = r.optional_u32("joinRequestCount", NullMeans::absent).value_or(0);
  if (!r.ok()) return std::nullopt;
  return out;
}

std::optional<MineView> mine_view_from_json(const Json& value) {
  RecordReader r(value);
  const Json* hosted = r.optional_object("hosted", NullMeans::absent);
  // A null pointer alone cannot tell an absent realm from a member of the wrong type, so the
  // reader is asked before the pointer is used.
  if (!r.ok()) return std::nullopt;
  MineView out;
  if (hosted != nullptr) {
    out.hosted = hosted_realm_from_json(*hosted);
    // A realm that is present but unreadable fails the whole view; otherwise it would look as if
    // no realm were hosted.
    if (!out.hosted) return std::nullopt;
  }
  return out;
}

std::optional<JoinRequestsView> join_requests_view_from_json(const Json& value) {
  RecordReader r(value);
  JoinRequestsView out;
  out.requests = optional_list<JoinRequestSummary>(r, "requests", join_request_from_json);
  if (!r.ok()) return std::nullopt;
  return out;
}

// U+0000 to U+001F and U+007F to U+009F.
bool is_control(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// The text trimmed of Unicode white space when it is well-formed UTF-8 of at most `max_chars`
// characters none of which is a control character (it may be empty); else none. Ill-formed
// UTF-8 is refused as well: it could not be written into a JSON request body.
std::optional<std::string_view> trimmed_plain_text(std::string_view text, std::size_t max_chars) {
  // Comes first because the trimming, counting and decoding below work on UTF-8 text.
  if (!core::is_valid_utf8(text)) return std::nullopt;
  const std::string_view trimmed = servers::trim_white_space(text);
  // Counted after trimming and in characters, so outer white space does not use up the limit and a
  // two-byte letter counts once.
  if (servers::count_chars(trimmed, max_chars) > max_chars) return std::nullopt;
  // Moves on by the length of each decoded character, not byte by byte. A tab at either end has
  // been trimmed by now and does no harm, while one between two letters refuses the text.
  for (std::size_t pos = 0; pos < trimmed.size();) {
    const auto scalar = core::decode_utf8_at(trimmed, pos);
    if (!scalar || is_control(scalar->code_point)) return std::nullopt;
    pos += scalar->length;
  }
  // A view, not a copy: it must not be used after the text passed in is gone.
  return trimmed;
}

// The set has no slash, percent sign, question mark or hash, which is what lets an id go into a
// request path without escaping.
bool is_player_id_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == ':' || c == '_';
}

// The success line and notice of an action; its failure's sentence as the error notice.
void report(const RealmActionEnv& app, const RealmAnswer& answer, std::string_view log_line,
            std::string_view success) {
  // A failure ends as the error notice alone; the log line is written just for a success.
  if (!answer) {
    set_realm_host_error(app.hosting, realm_hosting_error_text(answer.error()));
    return;
  }
  append_realm_host_log(app.log, log_line);
  set_realm_host_notice(app.hosting, std::string(success));
}

// The POST of `body` to <mine>/<collection>/<id>/<word>, once the id is known to be a player id.
void act_on_player(const RealmActionEnv& app, std::string_view collection,
                   std::string_view account_id, std::string_view word,
                   const core::OrderedJson& body, std::string_view log_subject,
                   std::string_view success) {
  // A refused id sends no request. The check also has to precede the path, since the id is
  // appended to it as it stands.
  if (!is_player_id(account_id)) {
    set_realm_host_error(app.hosting, std::string(kNotPlayerId));
    return;
  }
  std::string path(kMinePath);
  // With "members", "p-1" and "kick" this gives <mine>/members/p-1/kick.
  path.append("/").append(collection).append("/").append(account_id).append("/").append(word);
  const RealmAnswer answer = realm_backend_post(app.backend, path, body);
  // The subject must end in a space, as the word follows directly: "realm member " and "kick" give
  // "realm member kick done". The account id is left out of the log.
  std::string line(log_subject);
  line.append(word).append(" done");
  report(app, answer, line, success);
}

// The sentence of a successful add: the answer's name when it has one, and whether the player
// was already allowed in (only an `added` of false says so).
std::string added_sentence(const backend::Response& answer, std::string_view sent_name) {
  std::optional<core::StrictDocument> document;
  // The player has already been added at this point, so a cut-off or unreadable answer is no
  // failure: the sentence then uses the name that was sent.
  if (answer.body_complete) document = backend::parse_strict_json(answer.body);
  const Json none;
  // Refers into `document` or `none`, both of which live to the end of the function. The default
  // value is null, so the object test below skips it.
  const Json& value = document ? document->value : none;
  std::string name(sent_name);
  bool already = false;
  if (value.is_object()) {
    if (const auto it = value.find("displayName");
        it != value.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      name = it->get<std::string>();
    }
    if (const auto it = value.find("added"); it != value.end() && it->is_boolean()) {
      // An answer without a boolean `added` leaves `already` false and so reads as a new
      // permission.
      already = !it->get<bool>();
    }
  }
  return name + (already ? " can already join your realm." : " can now join your realm directly.");
}

}  // namespace

std::optional<MineView> read_mine_view(std::string_view body) {
  return core::read_strict(body, mine_view_from_json);
}

std::optional<JoinRequestsView> read_join_requests_view(std::string_view body) {
  return core::read_strict(body, join_requests_view_from_json);
}

std::string_view member_action_word(MemberAction action) {
  static constexpr std::array<std::string_view, 3> kWords = {"kick", "ban", "unban"};
  // The enum value is the index, so the words must stay in the order of MemberAction's values. A
  // value outside the table makes at() throw instead of reading past the end.
  return kWords.at(static_cast<std::size_t>(action));
}

std::string_view join_request_answer_word(JoinRequestAnswer answer) {
  return answer == JoinRequestAnswer::approve ? "approve" : "deny";
}

bool is_player_id(std::string_view account_id) {
  // "." and ".." are path steps that a client or a server may resolve away.
  if (account_id == "." || account_id == "..") return false;
  // The limit of 128 is in bytes, which equals characters here because the allowed bytes are all
  // ASCII. Dots remain usable inside an id: "a.b" passes.
  return !account_id.empty() && account_id.size() <= 128 &&
         std::ranges::all_of(account_id, is_player_id_byte);
}

void add_realm_player(const RealmActionEnv& app, std::string_view username) {
  const auto name = trimmed_plain_text(username, kMaxUsernameChars);
  // Text that is refused and text that is empty after trimming get the same sentence, and no
  // request is sent.
  if (!name || name->empty()) {
    set_realm_host_error(app.hosting, std::string(kEnterUsername));
    return;
  }
  // The nested braces make an object with one member, because the JSON library reads a list of
  // pairs that start with a string as an object.
  const core::OrderedJson body = {{"username", *name}};
  const RealmAnswer answer =
      realm_backend_post(app.backend, std::string(kMinePath) + "/members/add", body);
  // Handled here rather than through report(), because the success sentence is built from the
  // answer, which may be read only once it is known to be there.
  if (!answer) {
    set_realm_host_error(app.hosting, realm_hosting_error_text(answer.error()));
    return;
  }
  append_realm_host_log(app.log, "realm player added by username");
  set_realm_host_notice(app.hosting, added_sentence(*answer, *name));
}

// The outer result says whether the reason is acceptable, the inner one whether there is any. No
// reason and "  " both give success without a reason, "spam " gives "spam", and a control
// character inside the text or too many characters give the error.
std::expected<std::optional<std::string>, std::string> validate_ban_reason(
    std::optional<std::string_view> reason) {
  if (!reason) return std::optional<std::string>();
  const auto cleaned = trimmed_plain_text(*reason, kMaxBanReasonChars);
  if (!cleaned) return std::unexpected(std::string(kBanReasonInvalid));
  if (cleaned->empty()) return std::optional<std::string>();
  return std::optional<std::string>(*cleaned);
}

void act_on_realm_member(const RealmActionEnv& app, std::string_view account_id,
                         MemberAction action, const core::OrderedJson& body,
                         std::string_view success) {
  act_on_player(app, "members", account_id, member_action_word(action), body, "realm member ",
                success);
}

void ban_realm_member(const RealmActionEnv& app, std::string_view account_id,
                      std::optional<std::string_view> reason) {
  auto cleaned = validate_ban_reason(reason);
  if (!cleaned) {
    set_realm_host_error(app.hosting, std::move(cleaned.error()));
    return;
  }
  // Starts as an explicit object so that a ban without a reason sends {}; a default JSON value
  // would be sent as null.
  core::OrderedJson body = core::OrderedJson::object();
  if (*cleaned) body["reason"] = **cleaned;
  act_on_realm_member(app, account_id, MemberAction::ban, body, kMemberBanned);
}

void answer_join_request(const RealmActionEnv& app, std::string_view account_id,
                         JoinRequestAnswer answer, std::string_view success) {
  act_on_player(app, "requests", account_id, join_request_answer_word(answer),
                core::OrderedJson::object(), "realm join request ", success);
}

void set_join_policy(const RealmActionEnv& app, std::string_view policy) {
  // Accepts exactly the two known policies, which is why the choice of sentence below can treat
  // whatever is not public as invite-only.
  if (policy != kJoinPolicyInviteOnly && policy != kJoinPolicyPublic) {
    set_realm_host_error(app.hosting, std::string(kChooseJoinPolicy));
    return;
  }
  const core::OrderedJson body = {{"joinPolicy", policy}};
  const RealmAnswer answer =
      realm_backend_post(app.backend, std::string(kMinePath) + "/settings", body);
  report(app, answer, std::string("realm join policy set to ").append(policy),
         policy == kJoinPolicyPublic ? kJoinPolicyPublicSet : kJoinPolicyInviteOnlySet);
}

JoinRequestsAnswer list_join_requests(const RealmActionEnv& app) {
  const RealmAnswer answer = realm_backend_get(app.backend, std::string(kMinePath) + "/requests");
  // This error comes from the request itself; an answer that arrived but could not be read gets
  // its own sentence below.
  if (!answer) return {.requests = {}, .error = realm_hosting_error_text(answer.error())};
  // A body that did not arrive whole is not read.
  auto view = answer->body_complete ? read_join_requests_view(answer->body) : std::nullopt;
  if (!view) return {.requests = {}, .error = std::string(kJoinRequestsUnreadable)};
  // An empty list without an error means that there are no open requests, so callers should look
  // at the error first.
  return {.requests = std::move(view->requests), .error = std::nullopt};
}

}  // namespace ql::coop
