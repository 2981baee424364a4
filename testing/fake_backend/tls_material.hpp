// A certificate authority and a server certificate for 127.0.0.1 and localhost, generated once
// per process run with OpenSSL (never stored in the tree).
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <filesystem>
#include <string>

namespace ql::testing {

struct TlsMaterial {
  X509* ca = nullptr;
  EVP_PKEY* ca_key = nullptr;
  X509* server_cert = nullptr;
  EVP_PKEY* server_key = nullptr;
  std::string ca_pem;
};

// The run's material; generated on first use and kept until the process ends.
const TlsMaterial& run_tls_material();

// Makes the run's CA a kept one: loaded from `folder` (ca.pem, ca-key.pem), or made there and
// saved (key readable by the owner only) when absent. The server certificate is still new per
// run. Call before the first use of run_tls_material() (the local sandbox's programs do).
void persist_ca_in(const std::filesystem::path& folder);

// A further server certificate from the run's CA for other names (subjectAltName syntax, e.g.
// "DNS:elsewhere.test"); kept until the process ends.
struct ServerIdentity {
  X509* cert = nullptr;
  EVP_PKEY* key = nullptr;
};
ServerIdentity issue_server_identity(const char* alt_names);

}  // namespace ql::testing
