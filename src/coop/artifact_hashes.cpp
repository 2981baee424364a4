#include "coop/artifact_hashes.hpp"

#include <utility>

namespace ql::coop {

core::OrderedJson write_artifact_hashes(const ArtifactHashes& hashes) {
  core::OrderedJson out = core::OrderedJson::object();
  out["gameExe"] = hashes.game_exe;
  out["internalServer"] = hashes.internal_server;
  out["winmmProxy"] = hashes.winmm_proxy;
  out["transportModule"] = hashes.transport_module;
  out["transportRuntime"] = hashes.transport_runtime;
  out["admissionPublicKey"] = hashes.admission_public_key;
  return out;
}

std::expected<ArtifactHashes, std::string> local_artifact_hashes(
    const std::filesystem::path& game_exe, const CoopFileSet& files,
    const std::function<std::expected<std::string, std::string>(const std::filesystem::path&)>&
        hash) {
  const std::filesystem::path folder = game_exe.parent_path();
  ArtifactHashes hashes;
  const std::pair<std::filesystem::path, std::string*> wanted[] = {
      {game_exe, &hashes.game_exe},
      {folder / files.internal_server, &hashes.internal_server},
      {folder / files.udp_proxy, &hashes.winmm_proxy},
      {folder / files.transport_module, &hashes.transport_module},
      {folder / files.transport_runtime, &hashes.transport_runtime},
      {folder / files.admission_key, &hashes.admission_public_key},
  };
  for (const auto& [path, digest] : wanted) {
    auto hashed = hash(path);
    if (!hashed) return std::unexpected(std::move(hashed.error()));
    *digest = std::move(*hashed);
  }
  return hashes;
}

}  // namespace ql::coop
