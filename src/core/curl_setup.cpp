/*
 * Prepares libcurl for the process and gives its transfers one shared set of trusted certificates.
 * TrustRoots::load fills an OpenSSL store from the built-in authorities and an optional extra
 * text; apply_common_options then hangs that store on an easy handle, and use_trust_store puts it
 * into the TLS context when libcurl sets one up.
 */
#include "core/curl_setup.hpp"

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <mutex>
#include <optional>

namespace ql::core {
namespace {

// Adds every certificate of `pem` to `store`; the count added, none when the text is not PEM.
std::optional<int> add_certificates(X509_STORE* store, std::string_view pem) {
  // The BIO reads the text in place without copying it, so `pem` must stay alive until the BIO is
  // freed.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), int(pem.size())),
                                                BIO_free);
  if (!bio) return std::nullopt;
  STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr);
  if (infos == nullptr) return std::nullopt;
  int added = 0;
  for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
    X509_INFO* info = sk_X509_INFO_value(infos, i);
    // PEM text may also hold keys or revocation lists, whose entries carry no certificate.
    if (info->x509 == nullptr) continue;
    // OpenSSL fills a certificate's cached extension data on first use; doing it here, before
    // the store is shared, keeps concurrent handshakes from filling it at the same time.
    (void)X509_check_purpose(info->x509, -1, 0);
    if (X509_STORE_add_cert(store, info->x509) == 1) ++added;
  }
  // The store took its own reference to each certificate it accepted, so the whole list can be
  // freed.
  sk_X509_INFO_pop_free(infos, X509_INFO_free);
  return added;
}

CURLcode use_trust_store(CURL*, void* ssl_ctx, void* store) {
  // The "set1" call adds a reference for the context, so freeing the context does not take the
  // store away from TrustRoots.
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(store));
  return CURLE_OK;
}

}  // namespace

std::expected<void, std::string> curl_ready() {
  // The first call's result is kept: after a failure later calls report the same error and do not
  // try again.
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (result != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(result)));
  return {};
}

std::expected<std::shared_ptr<const TrustRoots>, std::string> TrustRoots::load(
    std::string_view extra_ca_pem) {
  // The shared pointer owns the store from here on, so each early return below frees it through
  // the destructor.
  std::shared_ptr<const TrustRoots> roots(new TrustRoots(X509_STORE_new()));
  if (roots->store_ == nullptr) return std::unexpected(std::string("no certificate store"));
  const auto built_in = add_certificates(roots->store_, built_in_root_certificates());
  // A text that yields no certificate at all fails just like one that cannot be read.
  if (!built_in || *built_in == 0) {
    return std::unexpected(std::string("the built-in certificate authorities are unreadable"));
  }
  if (!extra_ca_pem.empty()) {
    const auto extra = add_certificates(roots->store_, extra_ca_pem);
    if (!extra || *extra == 0) {
      return std::unexpected(std::string("the extra certificate authority is unreadable"));
    }
  }
  return roots;
}

TrustRoots::~TrustRoots() {
  X509_STORE_free(store_);
}

void apply_common_options(CURL* easy, const TrustRoots& roots) {
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // Sets the lowest version accepted, not the only one. The cast matters because curl_easy_setopt
  // takes variadic arguments and reads a long here.
  curl_easy_setopt(easy, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, use_trust_store);
  // libcurl keeps only this pointer, so `roots` must outlive the transfers made with the handle.
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, roots.store());
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  // The peer check covers the certificate chain; this one also demands that the certificate names
  // the host being contacted.
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  // Keeps libcurl from using signals, which would disturb other threads of the process.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
}

}  // namespace ql::core
