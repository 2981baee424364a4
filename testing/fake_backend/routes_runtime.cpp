// Default answers of the runtime resources: the signed runtime feed, its files and the signed
// artifact manifest.
#include "testing/fake_backend/routes_runtime.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ql::testing {
namespace {

// The files prefix begins with the feed prefix, so the feed handler has to test for files first.
constexpr std::string_view kFeedPrefix = "/launcher/v1/runtime/";
constexpr std::string_view kFilesPrefix = "/launcher/v1/runtime/files/";
constexpr std::string_view kArtifactPrefix = "/launcher/v1/zodud-manifests/";
constexpr std::string_view kPlatformSuffix = "/windows-x86_64";

// Lower-case hex, high half of each byte first: 0xAF becomes "af", and a SHA-256 digest gives 64
// characters.
std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += kDigits[digest[i] >> 4];
    out += kDigits[digest[i] & 15];
  }
  return out;
}

// Only "stable" is open; any other channel name, even an unknown one, asks for a token.
bool wants_token(std::string_view channel) {
  return channel != "stable";
}

// "Bearer " is 7 characters long, so a size above 7 means that some token follows. The token is
// not looked up in an account store.
bool runtime_call_has_bearer(const LoggedRequest& request) {
  const std::string authorization = request.header("Authorization");
  return authorization.starts_with("Bearer ") && authorization.size() > 7;
}

// The channel of "<channel>/windows-x86_64", or empty.
std::string channel_of(std::string_view rest) {
  // "beta/windows-x86_64" gives "beta". A path without the suffix, with nothing before it, or with
  // a further slash gives the empty string.
  if (!rest.ends_with(kPlatformSuffix)) return {};
  rest.remove_suffix(kPlatformSuffix.size());
  return rest.find('/') == std::string_view::npos ? std::string(rest) : std::string();
}

std::string base64(std::span<const std::uint8_t> bytes) {
  // Four characters for each three bytes begun, plus one for the NUL that EVP_EncodeBlock writes.
  // A 64-byte signature takes 4 * 22 + 1 = 89, and the resize below cuts that to 88.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                     static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(length));
  return out;
}

using File = std::unique_ptr<std::FILE, decltype(&std::fclose)>;

// The caller owns the key and frees it with EVP_PKEY_free. Null means that the file could not be
// opened or holds no readable key.
EVP_PKEY* read_key(const std::filesystem::path& file) {
  const File in(std::fopen(file.c_str(), "rb"), &std::fclose);
  if (!in) return nullptr;
  return PEM_read_PrivateKey(in.get(), nullptr, nullptr, nullptr);
}

// Makes an Ed25519 key and stores it under a temporary name before renaming it, so that a
// half-written key never stands under the real name.
EVP_PKEY* make_key(const std::filesystem::path& file) {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (key == nullptr) return nullptr;
  const std::filesystem::path temp = file.string() + ".tmp";
  bool written = false;
  {
    // The inner block closes the file, and so flushes it, before the rename.
    const File out(std::fopen(temp.c_str(), "wb"), &std::fclose);
    if (out) {
      // Access is narrowed to the owner before any key bytes are written.
      std::filesystem::permissions(
          temp, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
      written = PEM_write_PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    }
  }
  std::error_code error;
  if (written) std::filesystem::rename(temp, file, error);
  // A key that could not be stored is given up, since the next run could not read it back.
  if (!written || error) {
    EVP_PKEY_free(key);
    return nullptr;
  }
  return key;
}

}  // namespace

RuntimeKeyFile::RuntimeKeyFile(const std::filesystem::path& file) {
  // An existing file is read and never replaced, so the public key stays the same from run to run.
  EVP_PKEY* key = std::filesystem::exists(file) ? read_key(file) : make_key(file);
  // Another kind of key is refused because the code below counts on Ed25519 sizes: 32 bytes for
  // the public key, 64 for a signature.
  if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_ED25519) {
    // The destructor does not run when a constructor throws, so the key is freed here; freeing
    // null does nothing.
    EVP_PKEY_free(key);
    throw std::runtime_error("cannot read or make the runtime key " + file.string());
  }
  key_ = key;
}

RuntimeKeyFile::~RuntimeKeyFile() {
  EVP_PKEY_free(static_cast<EVP_PKEY*>(key_));
}

// The 32 raw key bytes, without any PEM or DER wrapping, as 44 characters of base64.
std::string RuntimeKeyFile::public_key_base64() const {
  std::uint8_t raw[32];
  std::size_t length = sizeof raw;
  EVP_PKEY_get_raw_public_key(static_cast<EVP_PKEY*>(key_), raw, &length);
  return base64({raw, length});
}

RuntimeSigner RuntimeKeyFile::signer() const {
  // The signer borrows the key, so it must not be called after this RuntimeKeyFile is destroyed.
  return [key = static_cast<EVP_PKEY*>(key_)](std::span<const std::uint8_t> data) {
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                                      EVP_MD_CTX_free);
    std::uint8_t signature[64];
    std::size_t length = sizeof signature;
    // Ed25519 does its own hashing: the digest must be null, and the data is signed in one call.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key) != 1 ||
        EVP_DigestSign(ctx.get(), signature, &length, data.data(), data.size()) != 1) {
      throw std::runtime_error("cannot sign with the runtime key");
    }
    return base64({signature, length});
  };
}

// The version is part of each file's bytes, so two versions differ in hash and signature too.
RuntimeReleaseContent small_runtime_release(const std::string& version) {
  const auto bytes = [](const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
  };
  return {.version = version,
          .target_changelist = 647472,  // the game build the launcher supports
          .main = bytes("Quellmark runtime " + version + "\n"),
          .extras = {{"winmm.dll", bytes("Quellmark loader proxy " + version + "\n")}}};
}

RuntimeReleases::RuntimeReleases(std::string base_url) : base_url_(std::move(base_url)) {}

// Hashes and signs before taking the lock, then stores manifest and files under it together.
// Publishing to the same channel replaces the manifest and files of the same name; a file that the
// new release lacks stays.
void RuntimeReleases::publish(const std::string& channel, const RuntimeReleaseContent& release,
                              const RuntimeSigner& sign) {
  // The base URL must not end in a slash, as the prefix begins with one.
  const auto file_url = [&](const std::string& name) {
    return base_url_ + std::string(kFilesPrefix) + channel + "/" + name;
  };
  nlohmann::json extras = nlohmann::json::array();
  for (const auto& extra : release.extras) {
    extras.push_back({{"name", extra.name},
                      {"size", extra.bytes.size()},
                      {"sha256", sha256_hex(extra.bytes)},
                      {"signature", sign(extra.bytes)},
                      {"url", file_url(extra.name)}});
  }
  // Each signature covers the raw bytes of its file, not the manifest.
  const nlohmann::json manifest = {{"version", release.version},
                                   {"targetChangelist", release.target_changelist},
                                   {"size", release.main.size()},
                                   {"sha256", sha256_hex(release.main)},
                                   {"signature", sign(release.main)},
                                   {"url", file_url("Velmora.dll")},
                                   {"extraFiles", extras}};
  const std::lock_guard lock(store_->mutex);
  store_->manifests[channel] = manifest.dump();
  store_->files[channel + "/Velmora.dll"] = release.main;
  for (const auto& extra : release.extras) store_->files[channel + "/" + extra.name] = extra.bytes;
}

// Only the manifest goes: the feed then answers 404, while the channel's files can still be
// fetched.
void RuntimeReleases::withdraw(const std::string& channel) {
  const std::lock_guard lock(store_->mutex);
  store_->manifests.erase(channel);
}

// Empty when nothing is published for the channel.
std::string RuntimeReleases::manifest_body(const std::string& channel) const {
  const std::lock_guard lock(store_->mutex);
  const auto it = store_->manifests.find(channel);
  return it != store_->manifests.end() ? it->second : std::string();
}

// The body is kept and served as given, so the caller does any signing.
void RuntimeReleases::set_artifact_manifest(const std::string& channel, std::string body) {
  const std::lock_guard lock(store_->mutex);
  store_->artifact_manifests[channel] = std::move(body);
}

// The handlers share the store, so later calls to publish and withdraw show without building the
// routes again.
RouteTable RuntimeReleases::routes() const {
  const std::shared_ptr<Store> store = store_;
  const auto feed = [store](const LoggedRequest& request) -> Reply {
    std::string_view path = request.path;
    if (path.starts_with(kFilesPrefix)) {
      // What remains, such as "stable/Velmora.dll", is the very key that publish stored the file
      // under.
      path.remove_prefix(kFilesPrefix.size());
      const auto slash = path.find('/');
      if (slash == std::string_view::npos) return Reply::error(404, "NOT_FOUND");
      // The token is checked before the lookup, so a call without one gets 401 whether or not the
      // file exists.
      if (wants_token(path.substr(0, slash)) && !runtime_call_has_bearer(request)) {
        return Reply::error(401, "AUTH_UNAUTHORIZED");
      }
      const std::lock_guard lock(store->mutex);
      const auto it = store->files.find(std::string(path));
      if (it == store->files.end()) return Reply::error(404, "NOT_FOUND");
      Reply reply;
      reply.content_type = "application/octet-stream";
      reply.body.assign(it->second.begin(), it->second.end());
      return reply;
    }
    // Relies on the route having matched the prefix, as the length is cut off unchecked.
    path.remove_prefix(kFeedPrefix.size());
    const std::string channel = channel_of(path);
    if (channel.empty()) return Reply::error(404, "NOT_FOUND");
    if (wants_token(channel) && !runtime_call_has_bearer(request)) {
      return Reply::error(401, "AUTH_UNAUTHORIZED");
    }
    const std::lock_guard lock(store->mutex);
    const auto it = store->manifests.find(channel);
    if (it == store->manifests.end()) return Reply::error(404, "NOT_FOUND");
    return Reply::json(200, it->second);
  };
  const auto artifacts = [store](const LoggedRequest& request) -> Reply {
    std::string_view path = request.path;
    path.remove_prefix(kArtifactPrefix.size());
    const std::lock_guard lock(store->mutex);
    // No token is asked for here, whatever the channel. A path of another shape is looked up under
    // the empty name.
    const auto it = store->artifact_manifests.find(channel_of(path));
    if (it == store->artifact_manifests.end()) return Reply::error(404, "NOT_FOUND");
    return Reply::json(200, it->second);
  };
  return {{"GET", std::string(kFeedPrefix) + "*", feed},
          {"GET", std::string(kArtifactPrefix) + "*", artifacts}};
}

}  // namespace ql::testing
