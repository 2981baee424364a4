// The runtime release records: the runtime manifest of a channel (the main runtime file and the
// extra files beside it) and the small release answer of a selected server (only its version).
// Both are read from a whole answer body: one JSON value, an object or the positional form (an
// array of the values in key order), with only whitespace around it. A refusal carries the
// reader's description of the first problem, for the diagnostic output.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace ql::runtime {

struct ExtraFile {
  std::string name;
  std::uint64_t size = 0;
  std::string sha256;
  std::string signature;
  std::string url;
  bool operator==(const ExtraFile&) const = default;
};

struct RuntimeManifest {
  std::string version;
  std::uint32_t target_changelist = 0;
  std::uint64_t size = 0;
  std::string sha256;
  std::string signature;
  std::string url;
  std::vector<ExtraFile> extra_files;
  bool operator==(const RuntimeManifest&) const = default;
};

// A selected server's published runtime release.
struct Manifest {
  std::string version;
  bool operator==(const Manifest&) const = default;
};

[[nodiscard]] std::expected<RuntimeManifest, std::string> read_runtime_manifest(
    std::string_view body);
[[nodiscard]] std::expected<Manifest, std::string> read_server_runtime_release(
    std::string_view body);

}  // namespace ql::runtime
