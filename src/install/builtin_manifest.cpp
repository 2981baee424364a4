#include "install/builtin_manifest.hpp"

#include <mutex>
#include <optional>

#include "install/install_state.hpp"

namespace ql::install {
std::uint32_t changelist_from_manifest_name(std::string_view name) {
  constexpr std::string_view kSuffix = ".manifest";
  if (name.ends_with(kSuffix)) name.remove_suffix(kSuffix.size());
  const auto dot = name.find_last_of("._-");
  const auto digits = dot == std::string_view::npos ? name : name.substr(dot + 1);
  if (digits.empty() || digits.size() > 9) return 0;
  std::uint32_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return value;
}

ManifestResult<BuiltinManifestFacts> builtin_manifest_facts(
    const config::InstallSettings& install) {
  auto manifest = read_game_manifest(install.builtin_manifest, install.expected_manifest_sha1);
  if (!manifest) return std::unexpected(manifest.error());
  BuiltinManifestFacts facts;
  for (const auto& f : manifest->files) facts.install_bytes += f.size;
  for (const auto& c : manifest->chunks)
    facts.download_bytes += static_cast<std::uint64_t>(c.file_size);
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
  std::call_once(state.builtin_list_once, [&] {
    state.builtin_list =
        parse_builtin_file_list(install.builtin_manifest, install.expected_manifest_sha1);
  });
  return *state.builtin_list;
}

}  // namespace ql::install
