#include "install/download/download_client.hpp"

#include <curl/curl.h>

#include <algorithm>

#include "config/version.hpp"
#include "core/curl_setup.hpp"

namespace ql::install {

namespace {

struct SinkCall {
  const HttpSession::BodySink* sink;
  const HttpSession::StopCheck* should_stop;
  bool stopped = false;
};

// Lets a transfer that receives nothing (a stalled origin) end when its fetch is no longer
// wanted, instead of at the whole-request time-out.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* call = static_cast<SinkCall*>(user);
  if (*call->should_stop && (*call->should_stop)()) {
    call->stopped = true;
    return 1;
  }
  return 0;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* call = static_cast<SinkCall*>(user);
  const std::size_t bytes = size * count;
  if (!(*call->sink)({data, bytes})) {
    call->stopped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return bytes;
}

}  // namespace

std::string download_user_agent() {
  return "QuellmarkLauncher/" + std::string(config::kVersion);
}

std::unique_ptr<HttpSession> DownloadClient::session() const {
  return std::make_unique<HttpSession>(options_, roots_);
}

HttpSession::HttpSession(const DownloadClientOptions& options,
                         std::shared_ptr<const core::TrustRoots> roots)
    : roots_(std::move(roots)) {
  CURL* curl = curl_easy_init();
  curl_ = curl;
  if (curl == nullptr) return;
  core::apply_common_options(curl, *roots_);
  // libcurl copies the text.
  curl_easy_setopt(curl, CURLOPT_USERAGENT, download_user_agent().c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, options.connect_timeout_ms);
  // No limit on the whole transfer: a transfer fails when it receives nothing (less than one
  // byte a second) for the stall time.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                   std::max(1L, (options.stall_timeout_ms + 999) / 1000));
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 65536L);
  // One kept connection per origin host: with one session per worker, at most `workers`
  // idle connections stay open per host.
  curl_easy_setopt(curl, CURLOPT_MAXCONNECTS, 4L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
}

HttpSession::~HttpSession() {
  if (curl_ != nullptr) curl_easy_cleanup(static_cast<CURL*>(curl_));
}

std::expected<HttpSession::End, std::string> HttpSession::get(const std::string& url,
                                                              const BodySink& sink,
                                                              const StopCheck& should_stop) {
  auto* curl = static_cast<CURL*>(curl_);
  if (curl == nullptr) return std::unexpected(std::string("The HTTP client could not start."));
  SinkCall call{&sink, &should_stop};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &call);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &call);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, should_stop ? 0L : 1L);
  const CURLcode code = curl_easy_perform(curl);
  if (call.stopped) return End::stopped;
  if (code != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(code)));
  return End::complete;
}

std::expected<std::shared_ptr<DownloadClient>, std::string> build_download_client(
    std::size_t workers, std::string_view extra_ca_pem, std::chrono::milliseconds stall_limit) {
  if (auto ready = core::curl_ready(); !ready) return std::unexpected(ready.error());
  auto roots = core::TrustRoots::load(extra_ca_pem);
  if (!roots) return std::unexpected(roots.error());
  DownloadClientOptions options;
  options.max_idle_connections = workers == 0 ? 1 : workers;
  options.stall_timeout_ms = static_cast<long>(stall_limit.count());
  return std::make_shared<DownloadClient>(options, std::move(*roots));
}

}  // namespace ql::install
