/*
 * Builds with OpenSSL the certificate authority and the server certificates the fakes present,
 * once per process and on first use. run_tls_material() keeps the result of generate(), which
 * makes a fresh CA or takes the one kept in the folder named by persist_ca_in(), then signs a
 * server certificate with it. issue_server_identity() signs more certificates with that same CA.
 * Both get them from make_certificate(), where a missing issuer means a self-signed CA. The folder
 * must be set before either function first runs, because the CA is not chosen again afterwards.
 */
#include "testing/fake_backend/tls_material.hpp"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace ql::testing {

namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("fake backend TLS: ") + what);
}

void add_extension(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value);
  check(ext != nullptr, "extension");
  // Position -1 appends. The certificate takes a copy, so the extension made here is still ours to
  // free.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for `key`; self-signed when no issuer is given. A server certificate names
// `alt_names` (subjectAltName syntax).
X509* make_certificate(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key,
                       const char* alt_names = "IP:127.0.0.1,DNS:localhost", long days = 7) {
  X509* cert = X509_new();
  check(cert != nullptr, "X509_new");
  // The version field counts from zero: 2 means X.509 v3, the version that has extensions.
  X509_set_version(cert, 2);
  std::uint64_t serial = 0;
  check(RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial) == 1, "serial");
  // The shift keeps the serial below 2^63, so it fits in eight bytes as a positive number. Being
  // random, it tells apart the certificates a kept CA signs over many runs.
  ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert), serial >> 1);
  // Valid from an hour ago, so a clock slightly behind does not reject a new certificate.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), days * 24 * 3600);
  X509_set_pubkey(cert, key);
  // Points into the certificate itself: the entries added below change its subject in place, and
  // the name must not be freed.
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Quellmark test run"), -1, -1,
                             0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  // Copies the name, so for a self-signed certificate it has to come after the subject entries are
  // filled in.
  X509_set_issuer_name(cert, issuer != nullptr ? X509_get_subject_name(issuer) : name);

  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Gives the extension builder its two certificates: "hash" reads the subject's public key, which
  // must be set by now, and "keyid:always" reads the issuer's key identifier, which the CA got
  // from this same function.
  X509V3_set_ctx(&ctx, issuer != nullptr ? issuer : cert, cert, nullptr, nullptr, 0);
  const bool is_ca = issuer == nullptr;
  add_extension(cert, &ctx, NID_basic_constraints,
                is_ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
  add_extension(cert, &ctx, NID_key_usage,
                is_ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
  add_extension(cert, &ctx, NID_subject_key_identifier, "hash");
  if (!is_ca) {
    add_extension(cert, &ctx, NID_authority_key_identifier, "keyid:always");
    add_extension(cert, &ctx, NID_ext_key_usage, "serverAuth");
    add_extension(cert, &ctx, NID_subject_alt_name, alt_names);
  }
  // Comes last because the signature covers everything set above. X509_sign returns the
  // signature's length, hence the test for more than 0. Without an issuer key the certificate
  // signs itself.
  check(X509_sign(cert, issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0, "sign");
  return cert;
}

std::string to_pem(X509* cert) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  check(bio && PEM_write_bio_X509(bio.get(), cert) == 1, "PEM");
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  // data points into the BIO's own buffer, so the text is copied out before bio frees it.
  return std::string(data, static_cast<std::size_t>(size));
}

std::string key_to_pem(EVP_PKEY* key) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  // No cipher is given, so the key is written unencrypted; for a kept CA the file mode is what
  // restricts reading it.
  check(bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "key PEM");
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty string, which load_or_make_kept_ca() then rejects
  // because it holds no PEM.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_private_file(const std::filesystem::path& path, const std::string& text) {
  // Created readable by the owner only, written whole under a temporary name, then renamed.
  const std::filesystem::path temp = path.string() + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  check(fd >= 0, "cannot create the CA file");
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // A write may take only part of the text, so the loop goes on from done. An interrupted call
    // is repeated; any other failure leaves done short, and ok becomes false.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // Flushed before the rename, so the final name does not come to stand for contents that never
  // reached the disk.
  const bool ok = done == text.size() && ::fsync(fd) == 0;
  ::close(fd);
  check(ok, "cannot write the CA file");
  std::filesystem::rename(temp, path);
}

// Where a kept CA lives (persist_ca_in); empty: a CA of the process run only.
std::filesystem::path& kept_ca_folder() {
  static std::filesystem::path folder;
  return folder;
}

// The kept CA of `folder` (ca.pem and ca-key.pem), made there on first use; it lasts ten years.
void load_or_make_kept_ca(const std::filesystem::path& folder, TlsMaterial& m) {
  const auto cert_file = folder / "ca.pem";
  const auto key_file = folder / "ca-key.pem";
  // Only a complete pair is loaded; with either file missing, a new CA is made and both are
  // written.
  if (std::filesystem::exists(cert_file) && std::filesystem::exists(key_file)) {
    const std::string cert_pem = read_file(cert_file);
    const std::string key_pem = read_file(key_file);
    std::unique_ptr<BIO, decltype(&BIO_free)> cert_bio(
        BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size())), BIO_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> key_bio(
        BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size())), BIO_free);
    check(cert_bio && key_bio, "BIO");
    m.ca = PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr);
    m.ca_key = PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr);
    check(m.ca != nullptr && m.ca_key != nullptr, "the kept CA files are unreadable");
    // Certificates signed with a key from another CA would fail verification against ca.pem, so a
    // mixed pair stops here.
    check(X509_check_private_key(m.ca, m.ca_key) == 1, "the kept CA key does not match");
    return;
  }
  m.ca_key = EVP_EC_gen("P-256");
  check(m.ca_key != nullptr, "key generation");
  m.ca = make_certificate(m.ca_key, "Quellmark sandbox CA", nullptr, nullptr, "", 3650);
  std::filesystem::create_directories(folder);
  // The key goes first: if the program ends between the two writes in a new folder, ca.pem is
  // missing and the next run makes a fresh pair.
  write_private_file(key_file, key_to_pem(m.ca_key));
  write_private_file(cert_file, to_pem(m.ca));
}

TlsMaterial generate() {
  TlsMaterial m;
  if (kept_ca_folder().empty()) {
    m.ca_key = EVP_EC_gen("P-256");
    check(m.ca_key != nullptr, "key generation");
    m.ca = make_certificate(m.ca_key, "Quellmark test CA", nullptr, nullptr);
  } else {
    load_or_make_kept_ca(kept_ca_folder(), m);
  }
  m.server_key = EVP_EC_gen("P-256");
  check(m.server_key != nullptr, "key generation");
  m.server_cert = make_certificate(m.server_key, "127.0.0.1", m.ca, m.ca_key);
  m.ca_pem = to_pem(m.ca);
  return m;
}

}  // namespace

ServerIdentity issue_server_identity(const char* alt_names) {
  // One per set of names, kept (and reachable) until the process ends like the run's own.
  static std::mutex lock;
  // Never deleted, so the pointers in the returned copies stay valid even during static
  // destruction. Callers share them and must not free them.
  static auto* const issued = new std::map<std::string, ServerIdentity>();
  std::lock_guard guard(lock);
  auto& identity = (*issued)[alt_names];
  // cert is assigned last and so marks a finished entry; if making it throws, the next call for
  // these names tries again.
  if (identity.cert == nullptr) {
    const TlsMaterial& run = run_tls_material();
    identity.key = EVP_EC_gen("P-256");
    check(identity.key != nullptr, "key generation");
    identity.cert = make_certificate(identity.key, "other", run.ca, run.ca_key, alt_names);
  }
  return identity;
}

void persist_ca_in(const std::filesystem::path& folder) {
  kept_ca_folder() = folder;
}

const TlsMaterial& run_tls_material() {
  // The language runs this initializer once even when several threads arrive together; if
  // generate() throws, the next call runs it again.
  static const TlsMaterial material = generate();
  return material;
}

}  // namespace ql::testing
