// The libcurl set-up every HTTP client of the launcher shares: the process-wide initialisation,
// the roots of trust and the options common to all transfers. Each client keeps its own
// time-outs, redirect policy and callbacks.
#pragma once

#include <curl/curl.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>

struct x509_store_st;

namespace ql::core {

// libcurl's process-wide initialisation, done once by whoever asks first; the failure text when
// it failed. Every client asks before it creates a handle.
[[nodiscard]] std::expected<void, std::string> curl_ready();

// The roots of trust for TLS: the certificate authorities built in at build time, plus one
// optional extra certificate authority (PEM; empty in the shipped launcher, set by tests and the
// local sandbox). Parsed once and shared by every connection of a client.
class TrustRoots {
 public:
  // Fails when `extra_ca_pem` is not PEM or no certificate could be added.
  [[nodiscard]] static std::expected<std::shared_ptr<const TrustRoots>, std::string> load(
      std::string_view extra_ca_pem);

  ~TrustRoots();
  TrustRoots(const TrustRoots&) = delete;
  TrustRoots& operator=(const TrustRoots&) = delete;

  x509_store_st* store() const { return store_; }

 private:
  explicit TrustRoots(x509_store_st* store) : store_(store) {}
  x509_store_st* store_;
};

// Sets the options every transfer shares (again after curl_easy_reset): http and https only,
// TLS 1.2 or newer, the peer's certificate and host name checked against `roots` alone (no CA
// file or folder of the system), no signals. `roots` must outlive the handle's transfers.
void apply_common_options(CURL* easy, const TrustRoots& roots);

// The Debian ca-certificates bundle as it was at build time.
std::string_view built_in_root_certificates();

}  // namespace ql::core
