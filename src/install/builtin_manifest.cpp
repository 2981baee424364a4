/*
 * Reads the configured built-in manifest for two uses: figures computed afresh on each call, and a
 * file list parsed once and kept in the install state.
 */
#include "install/builtin_manifest.hpp"

#include <mutex>
#include <optional>

#include "install/install_state.hpp"

namespace ql::install {
ManifestResult<BuiltinManifestFacts> builtin_manifest_facts(
    const config::InstallSettings& install) {
  auto manifest = read_game_manifest(install.builtin_manifest, install.expected_manifest_sha1);
  if (!manifest) return std::unexpected(manifest.error());
  BuiltinManifestFacts facts;
  for (const auto& f : manifest->files) facts.install_bytes += f.size;
  for (const auto& c : manifest->chunks)
    facts.download_bytes += static_cast<std::uint64_t>(c.file_size);
  // Must follow the sum over the files: 5,000,000,000 installed bytes require 6,073,741,824.
  facts.required_bytes = facts.install_bytes + kInstallReserveBytes;
  facts.manifest_file_name = install.manifest_file_name;
  facts.changelist = changelist_from_manifest_name(install.manifest_file_name);
  facts.file_count = manifest->files.size();
  facts.chunk_count = manifest->chunks.size();
  facts.feature_level = manifest->feature_level;
  return facts;
}

const ManifestResult<BuiltinFileList>& init_builtin_file_list(
    InstallState& state, const config::InstallSettings& install) {
  // Concurrent first callers wait here for one parse. Once it has returned, even with a failure,
  // later calls ignore their install argument.
  std::call_once(state.builtin_list_once, [&] {
    state.builtin_list =
        parse_builtin_file_list(install.builtin_manifest, install.expected_manifest_sha1);
  });
  // The reference points into the state, so it must not outlive it.
  return *state.builtin_list;
}

}  // namespace ql::install
