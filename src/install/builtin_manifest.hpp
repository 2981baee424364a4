// The built-in copy of the supported build's manifest: the BuiltinFileList and the
// figures derived from the manifest (sizes, required space, changelist, file name), so that no
// number of the build is repeated anywhere as a literal.
#pragma once

#include <cstdint>
#include <string>

#include "config/settings.hpp"
#include "install/epic_manifest.hpp"
#include "install/manifest_name.hpp"

namespace ql::install {

struct InstallState;

// Kept free beyond the install size when a folder has no usable manifest copy.
inline constexpr std::uint64_t kInstallReserveBytes = 1'073'741'824;

struct BuiltinManifestFacts {
  std::uint64_t install_bytes = 0;   // sum of the sizes of all files
  std::uint64_t download_bytes = 0;  // sum of the file sizes of all chunks
  std::uint64_t required_bytes = 0;  // install size plus the reserve
  std::uint32_t changelist = 0;      // the last number of the manifest's file name
  std::string manifest_file_name;
  std::size_t file_count = 0;
  std::size_t chunk_count = 0;
  std::uint32_t feature_level = 0;
};

// Figures of the configured built-in manifest (read with the expected digest).
[[nodiscard]] ManifestResult<BuiltinManifestFacts> builtin_manifest_facts(
    const config::InstallSettings& install);

// The state's list, built at most once, on first use, from the built-in manifest; the outcome
// (list or failure) stays for the life of the state.
[[nodiscard]] const ManifestResult<BuiltinFileList>& init_builtin_file_list(
    InstallState& state, const config::InstallSettings& install);

}  // namespace ql::install
