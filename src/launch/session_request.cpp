/*
 * Carries out a secure launch's exchanges with the game server: the supported build, the channel's
 * runtime release, and the request that trades file hashes for an exchange code. Each call builds
 * its URL from the target and settings, sends it, and returns either a checked value or a
 * sentence. Bodies are parsed strictly, so a wrong shape becomes an error and not a partly filled
 * result. A refused game session goes through map_game_session_error, which prefers a specific
 * reason to the general one. The release and game-session calls carry the access token; the build
 * call does not.
 */
#include "launch/session_request.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <utility>

#include "backend/calls.hpp"
#include "backend/error_answer.hpp"
#include "backend/strict_json.hpp"
#include "core/sentence_template.hpp"
#include "runtime/runtime_manifest.hpp"

namespace ql::launch {
namespace {

constexpr std::string_view kNoChannelRelease =
    "This server has not published a runtime release for the {channel} channel, so it cannot "
    "approve Play.";

using backend::Json;
using backend::NullMeans;
using backend::OrderedJson;
using backend::RecordReader;

// Reads a record of one required member from a whole body: the object, or its positional form
// (an array holding exactly the one value).
template <class T, class ReadMember>
std::optional<T> read_one_member(std::string_view body, std::string_view key, ReadMember read) {
  // For the key exchangeCode, both {"exchangeCode": "abc"} and ["abc"] give abc. The span points
  // at the key parameter, which must outlive the reader.
  return backend::read_strict(body, [&](const Json& value) -> std::optional<T> {
    const std::span<const std::string_view> keys(&key, 1);
    RecordReader r(value, {.positional = {.keys = keys, .minimum = 1}});
    T out = read(r, key);
    // The reader notes a failure instead of throwing, so the value in out means nothing until ok()
    // has been asked.
    if (!r.ok()) return std::nullopt;
    return out;
  });
}

// A plain range test does not depend on the locale and is defined for negative char values, which
// std::isdigit is not.
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Pairs a server code, matched exactly, with the launcher's own sentence for it.
struct RealmRefusal {
  std::string_view code;
  std::string_view answer;
};

// Keep the array size equal to the number of rows. A size too large would leave rows with empty
// codes, and an empty code from the server would then match one and give an empty answer.
constexpr std::array<RealmRefusal, 6> kRealmRefusals = {{
    {"REALM_BANNED", kRealmBanned},
    {"REALM_OFFLINE", kRealmOffline},
    {"REALMS_DISABLED", kRealmsDisabled},
    {"REALM_OWNER_CHANGED", kRealmOwnerChanged},
    {"REALM_JOIN_REQUESTED", kRealmJoinRequested},
    {"REALM_INVITE_REQUIRED", kRealmInviteRequired},
}};

// The realm answer of an error body: a code of the table, or a REALM* code's own non-empty
// message; none for anything else.
std::optional<std::string> realm_refusal(std::string_view body) {
  auto document = backend::parse_strict_json(body);
  if (!document) return std::nullopt;
  RecordReader top(document->value);
  const Json* error = top.optional_object("error", NullMeans::absent);
  if (!top.ok() || error == nullptr) return std::nullopt;
  RecordReader code_reader(*error);
  const std::optional<std::string> code = code_reader.optional_text("code", NullMeans::absent);
  if (!code_reader.ok() || !code) return std::nullopt;
  const auto* known = std::ranges::find(kRealmRefusals, *code, &RealmRefusal::code);
  // The table is asked first, so a known code gets the launcher's wording whatever message came
  // with it. A code outside the table, say REALM_FULL, gives the server's message, or none when
  // that is missing or empty.
  if (known != kRealmRefusals.end()) return std::string(known->answer);
  if (!code->starts_with("REALM")) return std::nullopt;
  // The message has its own reader and is read only now, so a message of the wrong type cannot
  // spoil the answer for a known code.
  RecordReader message_reader(*error);
  auto message = message_reader.optional_text("message", NullMeans::absent);
  if (!message_reader.ok() || !message || message->empty()) return std::nullopt;
  return message;
}

}  // namespace

std::string no_runtime_release(std::string_view channel) {
  return core::fill_sentence(kNoChannelRelease, {{"channel", channel}});
}

// Members appear in the order they are added. Absent optional parts are left out entirely, not
// written as null, while runtimeArtifacts is written even when the list is empty.
std::string write_game_session_request(const GameSessionRequest& request) {
  OrderedJson artifacts = OrderedJson::array();
  for (const RuntimeArtifact& a : request.runtime_artifacts) {
    OrderedJson entry = OrderedJson::object();
    entry["name"] = a.name;
    entry["sha256"] = a.sha256;
    artifacts.push_back(std::move(entry));
  }
  OrderedJson body = OrderedJson::object();
  body["buildChangelist"] = request.build_changelist;
  body["executableSha256"] = request.executable_sha256;
  body["runtimeChannel"] = request.runtime_channel;
  body["runtimeManifestVersion"] = request.runtime_manifest_version;
  body["runtimeArtifacts"] = std::move(artifacts);
  if (request.realm) {
    OrderedJson realm = OrderedJson::object();
    realm["name"] = request.realm->name;
    // Presence decides, not content: a host key that is set but empty is still sent.
    if (request.realm->known_host_key) realm["knownHostKey"] = *request.realm->known_host_key;
    body["realm"] = std::move(realm);
  }
  if (request.launcher) {
    OrderedJson launcher = OrderedJson::object();
    launcher["version"] = request.launcher->version;
    launcher["sha256"] = request.launcher->sha256;
    body["launcher"] = std::move(launcher);
  }
  return body.dump();
}

std::optional<std::uint32_t> read_server_status(std::string_view body) {
  return read_one_member<std::uint32_t>(
      body, "supportedBuildChangelist",
      [](RecordReader& r, std::string_view key) { return r.u32(key); });
}

std::optional<std::string> read_game_session_response(std::string_view body) {
  return read_one_member<std::string>(
      body, "exchangeCode", [](RecordReader& r, std::string_view key) { return r.text(key); });
}

// Accepts three dot-separated runs of digits with an optional suffix after the first - or +, in at
// most 64 characters. For 1.4.0-beta.2 the separator is at index 5, the core is 1.4.0 and the
// suffix is beta.2.
bool parse_runtime_release_version(std::string_view version) {
  if (version.size() > 64) return false;
  const std::size_t separator = version.find_first_of("-+");
  const std::string_view core = version.substr(0, separator);
  int parts = 0;
  for (std::size_t start = 0;;) {
    const std::size_t dot = core.find('.', start);
    // At the last part dot is npos, so the count is huge and substr stops at the end of the core.
    const std::string_view part = core.substr(start, dot - start);
    // The empty test refuses 1..2 and .1.2. It also refuses 1.2. because start then equals the
    // core's length, where substr still validly returns an empty view.
    if (part.empty() || !std::ranges::all_of(part, is_digit)) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts != 3) return false;
  if (separator == std::string_view::npos) return true;
  const std::string_view suffix = version.substr(separator + 1);
  // A bare separator, as in 1.2.3-, is refused. The suffix may not contain +, so 1.2.3-rc+7 is
  // refused as well.
  return !suffix.empty() && std::ranges::all_of(suffix, [](char c) {
    return is_digit(c) || is_ascii_letter(c) || c == '-' || c == '.';
  });
}

std::expected<std::uint32_t, std::string> fetch_supported_build(
    const backend::BackendClient& client, const backend::BackendTarget& target,
    const config::BackendSettings& settings) {
  const backend::Request request = backend::make_request(
      backend::Method::get, backend::base_url(target, settings) + "/launcher/v1/status");
  const backend::SendResult sent = client.send(request);
  // Only the sentence for a failed send depends on the target; the other two are the same for
  // every server.
  const std::string_view not_sent =
      target.is_official() ? kCantReachOfficialGameServer : kCantReachThisServer;
  return backend::read_answer<std::uint32_t>(
      sent, {not_sent, kSupportedBuildUnreadable, kInvalidBuildResponse}, read_server_status);
}

std::expected<std::string, std::string> fetch_server_runtime_release(
    backend::BackendClients& clients, const config::BackendSettings& settings,
    const backend::BackendTarget& target, std::string_view channel, std::string_view access_token) {
  // The channel becomes part of the URL path without escaping, so only these three words may pass.
  // Any other value ends here, before a client is obtained or a request is sent.
  if (channel != "dev" && channel != "beta" && channel != "stable") {
    return std::unexpected(std::string(kInvalidRuntimeChannel));
  }
  auto client = backend::get_backend_client(clients, settings, target);
  if (!client) return std::unexpected(std::move(client.error()));
  backend::Request request = backend::make_request(
      backend::Method::get, backend::base_url(target, settings) + "/launcher/v1/runtime/" +
                                std::string(channel) + "/windows-x86_64");
  backend::set_bearer(request, access_token);
  const backend::SendResult sent = client->send(request);
  // These statuses mean that nothing is published, so they are handled before read_answer; a 204
  // is a success without a body and has no release to parse. A failed send skips this test and
  // gets its sentence from read_answer.
  if (sent && (sent->status == 404 || sent->status == 204)) {
    return std::unexpected(no_runtime_release(channel));
  }
  auto version = backend::read_answer<std::string>(
      sent, {kCantReachThisServer, kRuntimeReleaseUnreadable, kInvalidRuntimeRelease},
      [](std::string_view body) -> std::optional<std::string> {
        auto release = runtime::read_server_runtime_release(body);
        // Checking the version inside the reader gives a readable release with a version such as
        // 1.2 the same treatment as a body that does not parse.
        if (!release || !parse_runtime_release_version(release->version)) return std::nullopt;
        return std::move(release->version);
      });
  return version;
}

std::expected<std::string, std::string> request_game_session(
    const backend::BackendClient& client, const backend::BackendTarget& target,
    const config::BackendSettings& settings, std::string_view access_token,
    const GameSessionRequest& request) {
  backend::Request post = backend::make_request(
      backend::Method::post, backend::base_url(target, settings) + "/launcher/v1/game-sessions");
  backend::set_bearer(post, access_token);
  post.headers.emplace_back("Content-Type", "application/json");
  post.body = write_game_session_request(request);
  const backend::SendResult sent = client.send(post);
  // A failed send gives the same sentence that map_game_session_error uses as its fallback.
  if (!sent) return std::unexpected(std::string(kGameSessionRefused));
  if (!sent->success()) return std::unexpected(map_game_session_error(*sent));
  std::optional<std::string> code;
  // A body cut short is not parsed at all, so a success status without the whole answer ends as an
  // invalid launch response.
  if (sent->body_complete) code = read_game_session_response(sent->body);
  if (!code) return std::unexpected(std::string(kInvalidLaunchResponse));
  return *std::move(code);
}

std::string map_game_session_error(const backend::Response& answer) {
  // A body that could not be read whole counts as empty.
  backend::Response read = answer;
  // Marking the emptied copy as complete lets the steps below treat it like an answer that came
  // without a body; the status is kept for error_from_response.
  if (!read.body_complete) {
    read.body.clear();
    read.body_complete = true;
  }
  // The first match wins: a deactivation notice goes before a realm refusal, and both go before
  // the general mapping. An emptied body offers neither, which leaves the general mapping.
  if (auto notice = backend::read_deactivation_notice(read.body)) return *std::move(notice);
  if (auto realm = realm_refusal(read.body)) return *std::move(realm);
  return backend::error_from_response(read, kGameSessionRefused);
}

}  // namespace ql::launch
