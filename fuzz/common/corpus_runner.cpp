// Runs a fuzz target's entry point over every file of its seed corpus and over a fixed set of
// mutations of each (bit flips, cuts, bytes set to extremes): the regression test of the test
// command, since g++ builds have no libFuzzer engine.
//   <runner> <file or folder>...
// Folders are walked recursively and their files run in name order, so every run is the same.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

constexpr int kMutationsPerSeed = 300;

// Runs one seed and its mutations; answers how many inputs ran.
std::size_t run_seed(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  std::size_t runs = 1;
  // The mutations depend only on the seed, so a failure found here comes back on every run.
  std::uint64_t state = bytes.size() * 0x9E3779B97F4A7C15ULL + 1;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int m = 0; m < kMutationsPerSeed && !bytes.empty(); ++m) {
    std::vector<std::uint8_t> mutated = bytes;
    const std::size_t at = next() % mutated.size();
    switch (m % 4) {
      case 0:
        mutated[at] ^= static_cast<std::uint8_t>(1u << (next() % 8));
        break;
      case 1:
        mutated.resize(at);
        break;
      case 2:
        for (std::size_t k = at; k < mutated.size() && k < at + 4; ++k) mutated[k] = 0xFF;
        break;
      default:
        mutated[at] = static_cast<std::uint8_t>(next());
        break;
    }
    LLVMFuzzerTestOneInput(mutated.data(), mutated.size());
    ++runs;
  }
  return runs;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <corpus file or folder>...\n", argv[0]);
    return 2;
  }
  std::vector<std::filesystem::path> seeds;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path arg = argv[i];
    std::error_code ec;
    if (std::filesystem::is_directory(arg, ec)) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(arg, ec)) {
        if (entry.is_regular_file()) seeds.push_back(entry.path());
      }
    } else if (std::filesystem::is_regular_file(arg, ec)) {
      seeds.push_back(arg);
    } else {
      ec = std::make_error_code(std::errc::no_such_file_or_directory);
    }
    if (ec) {
      std::fprintf(stderr, "%s: %s\n", argv[i], ec.message().c_str());
      return 2;
    }
  }
  std::sort(seeds.begin(), seeds.end());
  std::size_t runs = 0;
  for (const auto& seed : seeds) runs += run_seed(seed);
  std::printf("ran %zu inputs from %zu seeds\n", runs, seeds.size());
  return seeds.empty() ? 1 : 0;
}
