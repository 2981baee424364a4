// ql-make-game-build: writes a game build (manifest plus chunk files, optionally the installed
// files) from generated content or from a folder.
//
//   ql-make-game-build --manifest FILE [--chunks DIR] [--game DIR]
//                      [--sample | --from DIR | --total-mib N --files N]
//                      [--window BYTES] [--compressible PERCENT] [--seed N]
//                      [--include NAME=FILE]...
//
// --include puts FILE into the build as NAME (in place of a generated file of that name, such as
// the game executable "Tessel/Binaries/Win64/Quellmark-Win64-Shipping.exe"), chunked and listed
// like every other file, so an install fetches and verifies it.
//
// Prints manifest_sha1=, install_bytes=, download_bytes=, chunks= and files= lines.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testing/manifest_writer/manifest_writer.hpp"

int main(int argc, char** argv) {
  namespace t = ql::testing;
  std::string manifest, chunks, game, from;
  bool sample = false;
  std::uint64_t total_mib = 64, files = 64, seed = 1;
  std::uint32_t window = 1u << 20;
  unsigned compressible = 50;
  std::vector<std::pair<std::string, std::string>> included;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "missing value after %s\n", argv[i]);
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--manifest")
      manifest = next();
    else if (a == "--chunks")
      chunks = next();
    else if (a == "--game")
      game = next();
    else if (a == "--from")
      from = next();
    else if (a == "--sample")
      sample = true;
    else if (a == "--total-mib")
      total_mib = std::stoull(next());
    else if (a == "--files")
      files = std::stoull(next());
    else if (a == "--window")
      window = static_cast<std::uint32_t>(std::stoul(next()));
    else if (a == "--compressible")
      compressible = static_cast<unsigned>(std::stoul(next()));
    else if (a == "--seed")
      seed = std::stoull(next());
    else if (a == "--include") {
      const std::string value = next();
      const auto equals = value.find('=');
      if (equals == std::string::npos || equals == 0 || equals + 1 == value.size()) {
        std::fprintf(stderr, "--include wants NAME=FILE\n");
        return 2;
      }
      included.emplace_back(value.substr(0, equals), value.substr(equals + 1));
    } else {
      std::fprintf(stderr, "unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  if (manifest.empty()) {
    std::fprintf(stderr, "--manifest is required\n");
    return 2;
  }
  try {
    t::BuildSpec spec = sample          ? t::sample_build_spec(seed)
                        : !from.empty() ? t::spec_from_folder(from)
                                        : t::generated_build_spec(total_mib << 20, files, window,
                                                                  compressible, seed);
    spec.window_size = window;
    spec.seed = seed;
    for (const auto& [name, file] : included) t::include_file(spec, name, file);
    const auto out = t::write_game_build(spec, chunks);
    t::write_bytes(manifest, out.manifest);
    if (!game.empty()) t::write_game_files(spec, game);
    std::printf(
        "manifest_sha1=%s\ninstall_bytes=%llu\ndownload_bytes=%llu\nchunks=%zu\nfiles=%zu\n",
        out.manifest_sha1.c_str(), static_cast<unsigned long long>(out.install_bytes),
        static_cast<unsigned long long>(out.download_bytes), out.model.chunks.size(),
        out.model.files.size());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ql-make-game-build: %s\n", e.what());
    return 1;
  }
  return 0;
}
