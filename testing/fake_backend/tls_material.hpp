// A certificate authority and a server certificate for 127.0.0.1 and localhost, generated once
// per process run with OpenSSL (never stored in the tree).
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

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

// A further server certificate from the run's CA for other names (subjectAltName syntax, e.g.
// "DNS:elsewhere.test"); kept until the process ends.
struct ServerIdentity {
  X509* cert = nullptr;
  EVP_PKEY* key = nullptr;
};
ServerIdentity issue_server_identity(const char* alt_names);

}  // namespace ql::testing
