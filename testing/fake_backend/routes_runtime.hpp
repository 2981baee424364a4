// The runtime resources of the fake backend: a signed runtime feed per channel, the runtime
// files it names, and the signed artifact manifest per channel. Tests sign with a key pair of
// their own and hand the launcher its public half.
//
//   RuntimeReleases releases(fake.url());
//   releases.publish("beta", release_of("2.0.0", main_bytes, {{"winmm.dll", winmm}}), sign);
//   fake.add_routes(releases.routes());
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "testing/fake_backend/fake_backend.hpp"

namespace ql::testing {

// The standard base64 Ed25519 signature of a file's bytes.
using RuntimeSigner = std::function<std::string(std::span<const std::uint8_t>)>;

struct RuntimeFileContent {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

struct RuntimeReleaseContent {
  std::string version;
  std::uint32_t target_changelist = 0;
  std::vector<std::uint8_t> main;
  std::vector<RuntimeFileContent> extras;
};

// GET /launcher/v1/runtime/<channel>/windows-x86_64: the channel's manifest, 404 when nothing
// is published; "dev" and "beta" want a bearer token (401 without one), "stable" does not.
// GET /launcher/v1/runtime/files/<channel>/<name>: a published file, with the channel's token
// rule. GET /launcher/v1/zodud-manifests/<channel>/windows-x86_64: the body set for the channel,
// 404 when none.
class RuntimeReleases {
 public:
  // `base_url`: where the manifests say the files are (the fake backend's url()).
  explicit RuntimeReleases(std::string base_url);

  // Publishes (or replaces) the channel's release, each file signed with `sign`.
  void publish(const std::string& channel, const RuntimeReleaseContent& release,
               const RuntimeSigner& sign);
  void withdraw(const std::string& channel);
  // The manifest body served for the channel (as published).
  std::string manifest_body(const std::string& channel) const;
  void set_artifact_manifest(const std::string& channel, std::string body);

  RouteTable routes() const;

 private:
  struct Store {
    std::mutex mutex;
    std::map<std::string, std::string> manifests;            // by channel
    std::map<std::string, std::vector<std::uint8_t>> files;  // by "<channel>/<name>"
    std::map<std::string, std::string> artifact_manifests;   // by channel
  };
  std::string base_url_;
  std::shared_ptr<Store> store_ = std::make_shared<Store>();
};

// An Ed25519 runtime signing key kept in a PEM file, which is made (readable by its owner only)
// when it does not exist yet, so a restart signs with the same key.
class RuntimeKeyFile {
 public:
  // Throws std::runtime_error when the file can be neither read nor made.
  explicit RuntimeKeyFile(const std::filesystem::path& file);
  ~RuntimeKeyFile();
  RuntimeKeyFile(const RuntimeKeyFile&) = delete;
  RuntimeKeyFile& operator=(const RuntimeKeyFile&) = delete;

  // Standard base64 of the 32-byte public key: the launcher's runtime update key setting.
  std::string public_key_base64() const;
  // Signs with this key; valid while this object lives.
  RuntimeSigner signer() const;

 private:
  void* key_ = nullptr;  // EVP_PKEY
};

// A small runtime release for the supported game build: Velmora.dll and the extra winmm.dll.
RuntimeReleaseContent small_runtime_release(const std::string& version);

}  // namespace ql::testing
