/*
 * Checks files listed in a Zodud manifest against those on disk, and turns the manifest into a
 * list of file entries. require_manifest_roles finds the single record for each role and passes it
 * to verify_manifest_artifact, which checks the record, resolves its path through artifact_path,
 * then compares size and digest. manifest_file_artifacts looks only at the records, not at the
 * files they name. Errors are returned as sentences, and the first one ends the call.
 */
#include "runtime/coop_artifacts.hpp"

#include <algorithm>

#include "core/ascii_case.hpp"
#include "core/hex.hpp"
#include "install/install_config.hpp"
#include "platform/file_facts.hpp"

namespace ql::runtime {
namespace {

// The launcher's record resolves to the path the launcher callback gives, whatever name the record
// has; any other name is joined to the game's install folder. An unset callback counts as one that
// finds nothing.
[[nodiscard]] std::expected<std::filesystem::path, std::string> artifact_path(
    const ArtifactPlaces& places, const ZodudArtifact& artifact) {
  if (artifact.role == kLauncherRole) {
    auto own = places.launcher_executable ? places.launcher_executable() : std::nullopt;
    if (!own) return std::unexpected(kLauncherNotLocated);
    return *own;
  }
  const auto game = places.game_executable ? places.game_executable() : std::nullopt;
  if (!game) return std::unexpected(kLocateGameForCoop);
  auto folder = install::parent_install_folder(*game);
  if (!folder) return std::unexpected(folder.error());
  return *folder / std::filesystem::path(artifact.name);
}

}  // namespace

std::string role_not_listed_sentence(std::string_view role) {
  return "the signed Zodud manifest lists no " + std::string(role) + " file";
}
std::string role_listed_twice_sentence(std::string_view role) {
  return "the signed Zodud manifest lists " + std::string(role) + " twice";
}
std::string artifact_missing_sentence(std::string_view name) {
  return "Required Zodud artifact " + std::string(name) + " is missing.";
}
std::string artifact_failed_sentence(std::string_view name) {
  return "Zodud artifact " + std::string(name) + " failed verification.";
}

// "a.dll" passes, while "..", "sub/a.dll" and "C:a.dll" do not. Both slashes are refused, so a
// name that passes cannot lead out of the folder it is joined to.
bool is_bare_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find_first_of("\\/") != std::string_view::npos) return false;
  // A drive ("C:") or an alternate stream ("a:b") is a prefix, not part of a file name.
  return name.find(':') == std::string_view::npos;
}

std::expected<void, std::string> verify_manifest_artifact(const ArtifactPlaces& places,
                                                          const ZodudArtifact& artifact) {
  if (artifact.size < 1 || artifact.sha256.size() != 64 ||
      !std::all_of(artifact.sha256.begin(), artifact.sha256.end(), core::is_hex_digit))
    return std::unexpected(kInvalidArtifactRecord);
  // This must come before artifact_path, which joins the name to a folder unchecked.
  if (!is_bare_file_name(artifact.name)) return std::unexpected(kUnsafeArtifactPath);
  const auto path = artifact_path(places, artifact);
  if (!path) return std::unexpected(path.error());
  // Links are followed, so the size and type compared below are those of the target. Any failure
  // to get them is reported as a missing file.
  const auto facts = platform::file_facts(*path, platform::Links::followed);
  if (!facts) return std::unexpected(artifact_missing_sentence(artifact.name));
  // Comparing the size first spares hashing a file that cannot match.
  if (facts->is_dir || !facts->is_regular || facts->stamp.size != artifact.size)
    return std::unexpected(artifact_failed_sentence(artifact.name));
  const auto digest = places.hash(*path);
  if (!digest) return std::unexpected(digest.error());
  if (!core::equal_ignoring_ascii_case(*digest, artifact.sha256))
    return std::unexpected(artifact_failed_sentence(artifact.name));
  return {};
}

// Returns the file names in the order of the roles asked for. With no roles the manifest is still
// loaded, so its error is still reported, and the list is empty.
std::expected<std::vector<std::string>, std::string> require_manifest_roles(
    const ManifestSource& manifest, const ArtifactPlaces& places,
    std::span<const std::string_view> roles) {
  const auto payload = manifest();
  if (!payload) return std::unexpected(payload.error());
  const auto& artifacts = payload->artifacts;
  std::vector<std::string> names;
  for (const auto role : roles) {
    auto has_role = [role](const ZodudArtifact& a) { return a.role == role; };
    const auto found = std::find_if(artifacts.begin(), artifacts.end(), has_role);
    if (found == artifacts.end()) return std::unexpected(role_not_listed_sentence(role));
    // Searching on from the record after the first match finds a duplicate, which would leave it
    // unclear which file to verify.
    if (std::find_if(found + 1, artifacts.end(), has_role) != artifacts.end())
      return std::unexpected(role_listed_twice_sentence(role));
    if (auto verified = verify_manifest_artifact(places, *found); !verified)
      return std::unexpected(verified.error());
    names.push_back(found->name);
  }
  return names;
}

std::expected<std::vector<ManifestFileEntry>, std::string> manifest_file_artifacts(
    const ManifestSource& manifest) {
  const auto payload = manifest();
  if (!payload) return std::unexpected(payload.error());
  std::vector<ManifestFileEntry> entries;
  for (const auto& artifact : payload->artifacts) {
    // The launcher's record is skipped before the checks, so a bad one does not fail this list.
    if (artifact.role == kLauncherRole) continue;
    if (!is_bare_file_name(artifact.name) || artifact.sha256.size() != 64 || artifact.size < 1)
      return std::unexpected(kInvalidArtifactRecord);
    // The digest is stored in lower case, so "AB12" and "ab12" in a manifest give equal entries.
    entries.push_back({artifact.name, core::ascii_lower(artifact.sha256), artifact.size});
  }
  return entries;
}

}  // namespace ql::runtime
