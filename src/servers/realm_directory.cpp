/*
 * Asks the official backend who hosts a realm and turns the answer into a checked view for the
 * player. realm_lookup takes the name and pinned key from the server list, lookup_realm_by_name
 * builds the URL and sends the request, and the strict reader and key check then decide whether
 * the answer is accepted. Each failure on the way becomes one sentence. Nothing here changes the
 * stored list.
 */
#include "servers/realm_directory.hpp"

#include <fmt/format.h>

#include "backend/calls.hpp"
#include "backend/error_answer.hpp"
#include "servers/model/rules.hpp"
#include "servers/notices_text.hpp"

namespace ql::servers {
namespace {

constexpr std::string_view kByNamePath = "/launcher/v1/realms/by-name/";

// error.message of an error body when it is a string that is not blank, exactly as sent.
std::optional<std::string> error_message(std::string_view body) {
  auto document = backend::parse_strict_json(body);
  if (!document) return std::nullopt;
  backend::RecordReader envelope(document->value);
  const backend::Json* error = envelope.object("error");
  // A body without a usable error object gives none, so the caller falls back to its status
  // sentence.
  if (error == nullptr || !envelope.ok()) return std::nullopt;
  backend::RecordReader reader(*error);
  auto message = reader.optional_text("message", backend::NullMeans::absent);
  // Trimming serves only this blank test; the message itself is returned with its white space.
  if (!reader.ok() || !message || trim_white_space(*message).empty()) return std::nullopt;
  return message;
}

std::optional<RealmLookupView> lookup_from_json(const backend::Json& value) {
  backend::RecordReader envelope(value);
  const backend::Json* realm = envelope.object("realm");
  if (realm == nullptr || !envelope.ok()) return std::nullopt;
  backend::RecordReader r(*realm);
  RealmLookupView view;
  view.name = r.text("name");
  if (const backend::Json* host = r.object("host")) {
    backend::RecordReader h(*host);
    const auto display_name = h.optional_text("displayName", backend::NullMeans::absent);
    // Carries the nested reader's result over to r, so a host object that does not read rejects
    // the whole answer instead of just losing its name.
    r.require(h.ok());
    if (display_name) {
      const std::string_view trimmed = trim_white_space(*display_name);
      // A blank display name counts as no name and is later written as null.
      if (!trimmed.empty()) view.host_name = std::string(trimmed);
    }
  }
  view.host_public_key = r.text("hostPublicKey");
  view.online = r.boolean_or("online", false);
  view.serving = r.boolean_or("serving", false);
  view.ownership_changed = r.boolean_or("ownershipChanged", false);
  if (!r.ok()) return std::nullopt;
  return view;
}

}  // namespace

// Works byte by byte, so a multi-byte UTF-8 character becomes several escapes: "a b/é" gives
// "a%20b%2F%C3%A9".
std::string path_segment(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // Explicit ASCII ranges keep the result independent of the locale. "." is left out on purpose
    // of the rule: ".." becomes "%2E%2E".
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_';
    if (plain) {
      out.push_back(c);
    } else {
      out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
  }
  return out;
}

std::string directory_status_sentence(long status) {
  return fmt::format("The realm directory refused the request (status {}).", status);
}

std::optional<RealmLookupView> read_lookup_envelope(std::string_view body) {
  return backend::read_strict(body, lookup_from_json);
}

std::expected<backend::Response, std::string> send_realm_lookup(
    const backend::OfficialBackend& realm, std::string_view url,
    const std::optional<std::string>& known_host_key) {
  backend::Request request = backend::make_request(backend::Method::get, std::string(url));
  // Without a pinned key the parameter is left out altogether, not sent empty.
  if (known_host_key) backend::add_query(request, {{"knownHostKey", *known_host_key}});
  return backend::send_official_authorised(realm, request, kDirectoryUnreachable);
}

std::expected<RealmLookupView, std::string> lookup_realm_by_name(
    const backend::OfficialBackend& realm, std::string_view realm_name,
    const std::optional<std::string>& known_host_key) {
  const std::string url =
      backend::official_url(realm, std::string(kByNamePath) + path_segment(realm_name));
  auto sent = send_realm_lookup(realm, url, known_host_key);
  if (!sent) return std::unexpected(std::move(sent.error()));
  // A body that could not be read whole counts as empty.
  const std::string_view body = sent->body_complete ? std::string_view(sent->body) : "";
  // The most specific text wins: a deactivation notice, then the body's own error.message, then
  // the status. A 503 with neither text reads "The realm directory refused the request (status
  // 503)."
  if (!sent->success()) {
    if (auto notice = backend::read_deactivation_notice(body)) return std::unexpected(*notice);
    if (auto message = error_message(body)) return std::unexpected(*message);
    return std::unexpected(directory_status_sentence(sent->status));
  }
  auto view = read_lookup_envelope(body);
  if (!view) return std::unexpected(std::string(kDirectoryUnreadable));
  // The key must pass before the fingerprint is cut, since host_key_fingerprint counts bytes and
  // relies on ASCII. The trimmed key replaces the one received, so the view's key and its
  // fingerprint come from the same text.
  auto key = check_realm_host_key(view->host_public_key);
  if (!key) return std::unexpected(std::move(key.error()));
  view->host_public_key = *std::move(key);
  view->fingerprint = host_key_fingerprint(view->host_public_key);
  return *std::move(view);
}

std::expected<RealmLookupView, std::string> realm_lookup(RealmServerList& servers,
                                                         const backend::OfficialBackend& realm,
                                                         std::string_view server_id) {
  // The three checks run before any request, so an unknown id, another kind of server or a
  // nameless realm costs no network call.
  const auto entry = servers.find_server(server_id);
  if (!entry) return std::unexpected(std::string(kServerNotListed));
  if (!entry->is_realm) return std::unexpected(std::string(kNotARealm));
  if (!entry->realm_name) return std::unexpected(std::string(kRealmWithoutName));
  return lookup_realm_by_name(realm, *entry->realm_name, entry->host_public_key);
}

backend::OrderedJson write_realm_lookup_view(const RealmLookupView& view) {
  backend::OrderedJson out = backend::OrderedJson::object();
  out["name"] = view.name;
  // A missing host name is written as null, so the hostName member is present in every view.
  out["hostName"] = view.host_name ? backend::OrderedJson(*view.host_name) : nullptr;
  out["hostPublicKey"] = view.host_public_key;
  out["fingerprint"] = view.fingerprint;
  out["online"] = view.online;
  out["serving"] = view.serving;
  out["ownershipChanged"] = view.ownership_changed;
  return out;
}

}  // namespace ql::servers
