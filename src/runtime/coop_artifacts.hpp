// The co-op files that the signed artifact manifest lists, checked against the files on disk:
// each asked role found exactly once and its file verified, one artifact checked on its own, and
// the manifest's files (the launcher's own excepted) listed by name, digest and size.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/runtime_install.hpp"
#include "runtime/signed_manifest.hpp"

namespace ql::runtime {

inline constexpr char kLauncherRole[] = "LAUNCHER";
// The co-op set: the four required roles together, in this order; then the transport runtime
// alone when the manifest lists one.
inline constexpr std::string_view kRequiredCoopRoles[] = {"TRANSPORT_MODULE", "ADMISSION_KEY",
                                                          "INTERNAL_SERVER", "UDP_PROXY"};
inline constexpr char kTransportRuntimeRole[] = "TRANSPORT_RUNTIME";

inline constexpr char kInvalidArtifactRecord[] =
    "Zodud manifest contains an invalid artifact record.";
inline constexpr char kUnsafeArtifactPath[] = "Zodud manifest contains an unsafe artifact path.";
inline constexpr char kLauncherNotLocated[] = "Couldn't locate the launcher executable.";
inline constexpr char kLocateGameForCoop[] = "Locate Quellmark before starting Zodud.";
std::string role_not_listed_sentence(std::string_view role);
std::string role_listed_twice_sentence(std::string_view role);
std::string artifact_missing_sentence(std::string_view name);
std::string artifact_failed_sentence(std::string_view name);

struct ManifestFileEntry {
  std::string name;
  std::string sha256;  // lower case
  std::uint64_t size = 0;
  bool operator==(const ManifestFileEntry&) const = default;
};

// Where the artifacts' files are and how they are hashed.
struct ArtifactPlaces {
  // The running launcher's full path as the system reports it.
  std::function<std::optional<std::filesystem::path>()> launcher_executable;
  // The selected server's game executable.
  std::function<std::optional<std::filesystem::path>()> game_executable;
  // The file's SHA-256 (64 lower-case hexadecimal digits) through the verified-file cache, or
  // its sentence.
  FileHasher hash;
};

// The channel's verified, current signed manifest (or its sentence).
using ManifestSource = std::function<std::expected<ZodudPayload, std::string>()>;

// A bare file name: no folder part, no drive or other prefix, neither "." nor "..".
bool is_bare_file_name(std::string_view name);

[[nodiscard]] std::expected<void, std::string> verify_manifest_artifact(
    const ArtifactPlaces& places, const ZodudArtifact& artifact);

// The names of the artifacts of `roles`, one per role in the order asked; the first failure's
// sentence ends the check.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> require_manifest_roles(
    const ManifestSource& manifest, const ArtifactPlaces& places,
    std::span<const std::string_view> roles);

[[nodiscard]] std::expected<std::vector<ManifestFileEntry>, std::string> manifest_file_artifacts(
    const ManifestSource& manifest);

}  // namespace ql::runtime
