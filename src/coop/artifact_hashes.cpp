/*
 * Turns a set of artifact digests into an ordered JSON record, and gathers such a set for the
 * local files through a hash function that the caller supplies.
 */
#include "coop/artifact_hashes.hpp"

namespace ql::coop {

core::OrderedJson write_artifact_hashes(const ArtifactHashes& hashes) {
  core::OrderedJson out = core::OrderedJson::object();
  // The keys are written in the order of these lines.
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
  // The paths go by position, in the order of the record's keys; swapping two would mix up their
  // digests.
  return hash_artifacts({game_exe, folder / files.internal_server, folder / files.udp_proxy,
                         folder / files.transport_module, folder / files.transport_runtime,
                         folder / files.admission_key},
                        hash);
}

}  // namespace ql::coop
