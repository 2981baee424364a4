/*
 * Turns backend JSON into account and session records and writes an account back out. A
 * RecordReader gathers failures while members are read, and its verdict is tested before a record
 * is returned, so callers get a complete record or none. The body readers go through the strict
 * parser to the same value readers. A session nests an account and an account nests its two links,
 * and a failure inside fails everything around it.
 */
#include "auth/account_records.hpp"

namespace ql::auth {
namespace {

using backend::Json;
using backend::NullMeans;
using backend::OrderedJson;
using backend::RecordReader;

// A member name given twice in the object, whether the record reads it or not.
bool repeats_a_member(const Json& value) {
  // A repeated name is recognised by a discarded value among the members, so this relies on the
  // parser leaving that mark in the object. A value that is not an object has no members to repeat
  // and gives false.
  if (!value.is_object()) return false;
  for (const auto& member : value) {
    if (member.is_discarded()) return true;
  }
  return false;
}

// A link member: absent or null is none; anything else must read as the link record.
template <class Link, class Read>
std::optional<Link> optional_link(RecordReader& reader, std::string_view key, Read read) {
  const Json* value = reader.optional_object(key, NullMeans::absent);
  if (value == nullptr) return std::nullopt;
  auto link = read(*value);
  // A link that is present but malformed fails the parent's reader too; otherwise a broken link
  // would pass for an absent one.
  reader.require(link.has_value());
  return link;
}

std::optional<NativeGoogleLink> google_from_json(const Json& value) {
  RecordReader r(value);
  r.require(!repeats_a_member(value));
  NativeGoogleLink link{.linked = r.boolean("linked"),
                        .email = r.optional_text("email", NullMeans::absent)};
  // After a failed read the link may hold filler values, so it is dropped whole.
  if (!r.ok()) return std::nullopt;
  return link;
}

std::optional<NativeDiscordLink> discord_from_json(const Json& value) {
  RecordReader r(value);
  r.require(!repeats_a_member(value));
  NativeDiscordLink link{.linked = r.boolean("linked"),
                         .username = r.optional_text("username", NullMeans::absent)};
  if (!r.ok()) return std::nullopt;
  return link;
}

}  // namespace

std::optional<NativeAccount> native_account_from_json(const Json& value) {
  RecordReader r(value);
  // Repeated here although the links check themselves, because the scan sees only an object's
  // direct members.
  r.require(!repeats_a_member(value));
  NativeAccount account;
  account.user_id = r.text("userId");
  account.display_name = r.text("displayName");
  account.email = r.text("email");
  account.discord_linked = r.boolean("discordLinked");
  account.status = r.text("status");
  account.approval_status = r.text("approvalStatus");
  account.needs_username = r.boolean("needsUsername");
  account.discord = optional_link<NativeDiscordLink>(r, "discord", discord_from_json);
  account.google = optional_link<NativeGoogleLink>(r, "google", google_from_json);
  if (!r.ok()) return std::nullopt;
  return account;
}

std::optional<NativeSession> native_session_from_json(const Json& value) {
  RecordReader r(value);
  r.require(!repeats_a_member(value));
  NativeSession session;
  session.access_token = r.text("accessToken");
  session.refresh_token = r.text("refreshToken");
  const Json* account = r.object("account");
  // Tested before the nested read because the pointer is dereferenced next.
  if (!r.ok() || account == nullptr) return std::nullopt;
  // The nested account is read with a reader of its own, so its failure does not reach `r` and has
  // to be passed on by hand.
  auto read = native_account_from_json(*account);
  if (!read) return std::nullopt;
  session.account = *std::move(read);
  return session;
}

std::optional<NativeAccount> read_native_account(std::string_view body) {
  // Passing the value reader along holds a whole body to the same shape rules as an account nested
  // in a session.
  return backend::read_strict(body, native_account_from_json);
}

std::optional<NativeSession> read_native_session(std::string_view body) {
  return backend::read_strict(body, native_session_from_json);
}

OrderedJson write_native_account(const NativeAccount& account) {
  // OrderedJson keeps insertion order, so the order of the assignments below is the order of the
  // written members.
  OrderedJson out = OrderedJson::object();
  out["userId"] = account.user_id;
  out["displayName"] = account.display_name;
  out["email"] = account.email;
  out["discordLinked"] = account.discord_linked;
  out["status"] = account.status;
  out["approvalStatus"] = account.approval_status;
  out["needsUsername"] = account.needs_username;
  if (account.discord) {
    // The doubled braces make an object with one member; single braces would make a two-element
    // array.
    OrderedJson link = {{"linked", account.discord->linked}};
    if (account.discord->username) link["username"] = *account.discord->username;
    out["discord"] = std::move(link);
  }
  if (account.google) {
    // Written even when linked is false, so {"linked": false} stays distinct from an account that
    // has no google member.
    OrderedJson link = {{"linked", account.google->linked}};
    if (account.google->email) link["email"] = *account.google->email;
    out["google"] = std::move(link);
  }
  return out;
}

}  // namespace ql::auth
