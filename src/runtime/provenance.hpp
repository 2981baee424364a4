// The provenance check: the running launcher and the launcher-managed files beside the game,
// hashed and looked up in the checksum files that the public release repository attaches to its
// releases. The check never fails as a whole; every problem is one row's status and note.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace ql::runtime {

// Where the public releases are read.
struct PublicBuildsSource {
  // "owner/name".
  std::string repository;
  // Scheme and host of the release downloads and of the release-list API, no trailing slash.
  std::string download_origin;
  std::string api_origin;
  // One more trusted certificate authority (PEM) besides the built-in roots; may be empty.
  std::string extra_ca_pem;
};

// Letters, digits, '-', '.', '_' and exactly one '/' with text on both sides.
bool valid_repository_path(std::string_view repository);

inline constexpr std::size_t kChecksumBodyLimit = 65536;
inline constexpr std::size_t kReleaseListBodyLimit = 4194304;
inline constexpr std::chrono::seconds kPublicFetchTimeLimit{15};
inline constexpr std::size_t kRuntimeReleasesSearched = 10;
// https redirects followed by one public fetch, to any host.
inline constexpr int kPublicFetchRedirects = 5;

enum class BuildFileStatus { match, differs, not_published, missing, operator_build, unavailable };
std::string_view build_file_status_text(BuildFileStatus status);

struct PublicBuildFile {
  std::string name;
  std::string label;
  std::optional<std::string> path;
  std::optional<std::string> installed_sha256;
  std::optional<std::string> published_sha256;
  std::optional<std::string> release;
  BuildFileStatus status = BuildFileStatus::unavailable;
  std::string note;
};

struct PublicBuildsReport {
  std::string repository;
  std::string launcher_version;
  std::vector<PublicBuildFile> files;
};
nlohmann::json report_json(const PublicBuildsReport& report);

// One GET of a public text.
struct PublicText {
  enum class Kind { body, not_published, failed };
  Kind kind = Kind::failed;
  std::string body;
};
using PublicFetch = std::function<PublicText(const std::string& url, std::size_t limit)>;
// The SHA-256 of a regular file, or nothing.
using ProvenanceHasher = std::function<std::optional<std::string>(const std::filesystem::path&)>;

// A fetch through one client made for this check: user agent "VelmoraLauncher/" + version, a
// whole-request limit of 15 s, up to five https redirects followed to any host (no token or
// cookie is ever sent). Empty when the client cannot be built.
std::optional<PublicFetch> public_text_fetcher(const PublicBuildsSource& source,
                                               std::string_view launcher_version);

// File name -> lower-case hash; lines that do not read are skipped, later lines win.
std::map<std::string, std::string> parse_sha256sums(std::string_view body);
struct ExtrasVersion {
  unsigned long long major = 0, minor = 0, patch = 0;
  auto operator<=>(const ExtrasVersion&) const = default;
};
// "runtime-extras-v" and major.minor.patch, nothing more.
std::optional<ExtrasVersion> parse_runtime_extras_tag(std::string_view tag);
bool hashes_differ(std::string_view a, std::string_view b);
// The release list's runtime-extras tags that are not drafts, newest first, at most ten.
std::vector<std::string> runtime_extras_releases(const nlohmann::json& release_list);

struct ProvenanceInputs {
  PublicBuildsSource source;
  std::string launcher_version;
  std::optional<std::filesystem::path> launcher_path;
  // The folder of the selected server's game executable.
  std::optional<std::filesystem::path> game_folder;
  // None: no client could be built, every request counts as unreachable.
  std::optional<PublicFetch> fetch;
  ProvenanceHasher hash;
};

PublicBuildsReport compare_with_public_builds(const ProvenanceInputs& in);

}  // namespace ql::runtime
