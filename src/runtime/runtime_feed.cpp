/*
 * Fetches the update manifest and downloads runtime files over HTTP, turning failures into short
 * sentences for the player while the cause goes to the diagnostic stream. Both public calls take
 * the same path: build a client with the timeout that suits the job, send one GET with an optional
 * bearer token, then check transport, status and completeness of the body in that order. The
 * functions keep no state between calls; settings come in with the RuntimeFeedClient. A downloaded
 * body is only measured here, so its digest and signature remain for the caller to check.
 */
#include "runtime/runtime_feed.hpp"

#include <algorithm>
#include <iostream>
#include <limits>
#include <map>

#include "backend/http_client.hpp"
#include "runtime/file_verification.hpp"

namespace ql::runtime {

namespace {

constexpr char kUnreachable[] = "Can't reach the update server. Check your connection.";
constexpr char kDownloadFailed[] = "Runtime download failed. Check your connection.";
// Redirects within the request's own https origin; the client never follows one elsewhere.
constexpr int kMaxRedirects = 10;

// A null stream in the settings means standard error, so the details are still written somewhere.
std::ostream& diag(const RuntimeFeedClient& client) {
  return client.diagnostics != nullptr ? *client.diagnostics : std::cerr;
}

[[nodiscard]] std::expected<backend::BackendClient, std::string> build_client(
    const RuntimeFeedClient& client, std::chrono::milliseconds timeout) {
  // The connect, header and body phases all get the same timeout. The bound on their sum is the
  // request's own time_limit, which get() sets, so callers pass the same value to both functions.
  backend::ClientOptions options;
  options.connect_timeout = timeout;
  options.header_timeout = timeout;
  options.body_timeout = timeout;
  options.max_redirects = kMaxRedirects;
  options.extra_ca_pem = client.extra_ca_pem;
  return backend::BackendClient::build(std::move(options));
}

// `limit` bounds the whole request: connection, redirects, answer and body together.
backend::Request get(const std::string& url, const std::optional<std::string>& token,
                     std::chrono::milliseconds limit) {
  backend::Request request;
  request.url = url;
  request.time_limit = limit;
  if (token) request.headers.emplace_back("Authorization", "Bearer " + *token);
  return request;
}

}  // namespace

std::string status_text(long status) {
  // Built once, at the first call, and only read afterwards, so calls from several threads can
  // share it.
  static const std::map<long, const char*> phrases = {{200, "OK"},
                                                      {204, "No Content"},
                                                      {301, "Moved Permanently"},
                                                      {302, "Found"},
                                                      {303, "See Other"},
                                                      {307, "Temporary Redirect"},
                                                      {308, "Permanent Redirect"},
                                                      {400, "Bad Request"},
                                                      {401, "Unauthorized"},
                                                      {403, "Forbidden"},
                                                      {404, "Not Found"},
                                                      {408, "Request Timeout"},
                                                      {409, "Conflict"},
                                                      {410, "Gone"},
                                                      {429, "Too Many Requests"},
                                                      {500, "Internal Server Error"},
                                                      {501, "Not Implemented"},
                                                      {502, "Bad Gateway"},
                                                      {503, "Service Unavailable"},
                                                      {504, "Gateway Timeout"}};
  const auto it = phrases.find(status);
  return std::to_string(status) + " " +
         (it != phrases.end() ? it->second : "<unknown status code>");
}

// Having no manifest and having a rejected token are outcomes, not errors, so a caller can tell
// them from a feed that failed. The error side holds a sentence to show as it stands; a URL that
// cannot be built passes its own sentence on without a diagnostic line.
std::expected<RuntimeFeedOutcome, std::string> fetch_runtime_manifest(
    const RuntimeFeedClient& client, std::string_view channel,
    const std::optional<std::string>& token) {
  const auto url = runtime_manifest_url(client.official_url, channel);
  if (!url) return std::unexpected(url.error());
  const auto http = build_client(client, client.manifest_timeout);
  if (!http) {
    diag(client) << "[runtime update] client build failed: " << http.error() << "\n";
    return std::unexpected(kUnreachable);
  }
  const auto response = http->send(get(*url, token, client.manifest_timeout));
  if (!response) {
    diag(client) << "[runtime update] fetch failed for " << *url << ": " << response.error().detail
                 << "\n";
    return std::unexpected(kUnreachable);
  }
  // Nothing is published for this channel. A 204 has no body, so it has to be caught before the
  // parse below, which would report it as an unreadable manifest. The default outcome already
  // means not_published.
  if (response->status == 404 || response->status == 204) return RuntimeFeedOutcome{};
  // Only a request that carried a token can have had it rejected. A 401 without one falls through
  // to the general status check and is reported as an unavailable server.
  if (response->status == 401 && token) {
    return RuntimeFeedOutcome{RuntimeFeedOutcome::Kind::unauthorized, std::nullopt};
  }
  if (!response->success()) {
    diag(client) << "[runtime update] server returned " << status_text(response->status) << " for "
                 << *url << "\n";
    return std::unexpected("The update server is temporarily unavailable. Try again later.");
  }
  // A body that was cut short is not parsed at all; it becomes an error of the same type as a
  // parse failure, so one branch reports both. The variable is not const because the manifest is
  // moved out of it at the end.
  auto manifest = response->body_complete
                      ? read_runtime_manifest(response->body)
                      : std::unexpected(std::string("the answer's body was cut short"));
  if (!manifest) {
    diag(client) << "[runtime update] manifest parse failed: " << manifest.error() << "\n";
    return std::unexpected("Couldn't read the update manifest. Try again later.");
  }
  return RuntimeFeedOutcome{RuntimeFeedOutcome::Kind::published, std::move(*manifest)};
}

// The extra file changes nothing but the wording of the diagnostic lines; request and checks are
// the same for the main file. Once the client is built, every failure gives the player the same
// sentence, so the diagnostic line is where the causes can be told apart.
std::expected<std::vector<std::uint8_t>, std::string> download_runtime_file(
    const RuntimeFeedClient& client, const std::string& url,
    const std::optional<std::string>& token, const ExtraFile* extra, std::uint64_t announced_size) {
  const auto http = build_client(client, client.download_timeout);
  if (!http) {
    diag(client) << (extra ? "[runtime update] extra download client build failed: "
                           : "[runtime update] download client build failed: ")
                 << http.error() << "\n";
    return std::unexpected("Couldn't prepare the download. Try again.");
  }
  // With 1000 bytes announced the cap is 1001, so a body of 1200 bytes cannot pass for one of the
  // right length. The minimum is taken before the addition because adding 1 to the largest size
  // would wrap to 0.
  backend::Request request = get(url, token, client.download_timeout);
  // One byte more than announced tells a longer body; no more is ever read.
  request.max_body_bytes = static_cast<std::size_t>(
      std::min<std::uint64_t>(announced_size, std::numeric_limits<std::size_t>::max() - 1) + 1);
  const auto response = http->send(request);
  if (!response) {
    if (extra) {
      diag(client) << "[runtime update] download of " << extra->name
                   << " failed: " << response.error().detail << "\n";
    } else {
      diag(client) << "[runtime update] download failed for " << url << ": "
                   << response.error().detail << "\n";
    }
    return std::unexpected(kDownloadFailed);
  }
  if (!response->success()) {
    diag(client) << "[runtime update] download" << (extra ? " of " + extra->name : std::string())
                 << " returned " << status_text(response->status) << "\n";
    return std::unexpected(kDownloadFailed);
  }
  if (!response->body_complete) {
    if (extra) {
      diag(client) << "[runtime update] read of " << extra->name << " failed: body cut short\n";
    } else {
      diag(client) << "[runtime update] read response bytes failed: body cut short\n";
    }
    return std::unexpected(kDownloadFailed);
  }
  // Only a longer body is refused here. A shorter one that arrived complete is returned as it is,
  // and telling that it is not the announced file is left to the caller's verification.
  if (response->body.size() > announced_size) {
    diag(client) << "[runtime update] download" << (extra ? " of " + extra->name : std::string())
                 << " is larger than the announced " << announced_size << " bytes\n";
    return std::unexpected(kDownloadFailed);
  }
  return std::vector<std::uint8_t>(response->body.begin(), response->body.end());
}

}  // namespace ql::runtime
