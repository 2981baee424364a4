/*
 * Assembles requests step by step and fetches the account policy. make_request sets the method and
 * URL, and the other helpers then change that same Request in place before a client sends it.
 * fetch_server_policy runs this whole path and leaves the answer to read_answer.
 */
#include "backend/calls.hpp"

#include <curl/curl.h>

#include "backend/clients.hpp"

namespace ql::backend {

std::string_view cant_reach_server(const BackendTarget& target) {
  return target.is_official() ? "Can't reach the Velmora Games server right now."
                              : "Can't reach this server right now.";
}

Request make_request(Method method, std::string url) {
  Request r;
  r.method = method;
  r.url = std::move(url);
  return r;
}

void set_bearer(Request& request, std::string_view access_token) {
  // Any earlier token goes first, so setting a bearer twice leaves one Authorization header.
  std::erase_if(request.headers, [](const auto& h) { return h.first == "Authorization"; });
  request.headers.emplace_back("Authorization", "Bearer " + std::string(access_token));
}

void set_accept_language(Request& request, std::string_view value) {
  request.headers.emplace_back("Accept-Language", std::string(value));
}

// Use one body setter per request: each appends a Content-Type header, so a second call would add
// another while replacing the body.
void set_json_body(Request& request, const OrderedJson& body) {
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = body.dump();
}

void set_octet_body(Request& request, std::string bytes) {
  request.headers.emplace_back("Content-Type", "application/octet-stream");
  request.body = std::move(bytes);
}

void add_query(Request& request, const std::vector<std::pair<std::string, std::string>>& params) {
  auto escape = [](const std::string& s) {
    // For size 0 curl measures the text with strlen, which is right for an empty string too.
    char* e = curl_easy_escape(nullptr, s.data(), int(s.size()));
    std::string out = e != nullptr ? e : "";
    curl_free(e);
    return out;
  };
  for (const auto& [key, value] : params) {
    // Looked up again for each pair, as the first one adds the '?': "/x" becomes "/x?a=1", then
    // "/x?a=1&b=2".
    request.url += request.url.find('?') == std::string::npos ? '?' : '&';
    request.url += escape(key) + "=" + escape(value);
  }
}

std::expected<NativePolicy, std::string> fetch_server_policy(
    BackendClients& clients, const config::BackendSettings& settings, const BackendTarget& target,
    std::string_view access_token) {
  auto client = get_backend_client(clients, settings, target);
  if (!client) return std::unexpected(client.error());
  Request request = make_request(Method::get, base_url(target, settings) + "/launcher/v1/policy");
  set_bearer(request, access_token);
  const SendResult sent = client->send(request);
  return read_answer<NativePolicy>(
      sent,
      {cant_reach_server(target), "Couldn't refresh your account policy.", kInvalidAccountAnswer},
      read_native_policy);
}

}  // namespace ql::backend
