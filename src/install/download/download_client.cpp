#include "install/download/download_client.hpp"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <mutex>

namespace ql::install {

namespace {

std::once_flag curl_ready;
CURLcode curl_init_result = CURLE_OK;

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

// Adds the extra certificate authorities to the roots curl has loaded for a connection.
CURLcode add_extra_roots(CURL*, void* ssl_ctx, void* user) {
  const auto* pem = static_cast<const std::string*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  BIO* bio = BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size()));
  if (bio == nullptr || store == nullptr) {
    BIO_free(bio);
    return CURLE_SSL_CACERT_BADFILE;
  }
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    X509_STORE_add_cert(store, cert);
    X509_free(cert);
  }
  BIO_free(bio);
  return CURLE_OK;
}

}  // namespace

std::unique_ptr<HttpSession> DownloadClient::session() const {
  return std::make_unique<HttpSession>(options_);
}

HttpSession::HttpSession(const DownloadClientOptions& options) {
  CURL* curl = curl_easy_init();
  curl_ = curl;
  if (curl == nullptr) return;
  curl_easy_setopt(curl, CURLOPT_USERAGENT, kDownloadUserAgent);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, options.connect_timeout_ms);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, options.request_timeout_ms);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 65536L);
  // One kept connection per origin host: with one session per worker, at most `workers`
  // idle connections stay open per host.
  curl_easy_setopt(curl, CURLOPT_MAXCONNECTS, 4L);
  curl_easy_setopt(curl, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  if (!options.extra_ca_pem.empty()) {
    extra_ca_pem_ = options.extra_ca_pem;
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, add_extra_roots);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &extra_ca_pem_);
  }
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
    std::size_t workers, std::string extra_ca_pem) {
  std::call_once(curl_ready, [] { curl_init_result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (curl_init_result != CURLE_OK) {
    return std::unexpected(std::string(curl_easy_strerror(curl_init_result)));
  }
  DownloadClientOptions options;
  options.max_idle_connections = workers == 0 ? 1 : workers;
  options.extra_ca_pem = std::move(extra_ca_pem);
  return std::make_shared<DownloadClient>(options);
}

}  // namespace ql::install
