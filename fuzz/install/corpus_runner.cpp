// Runs a fuzz target over every file of its seed corpus folders and over a fixed set of
// mutations of each (byte changes, cuts, counts set to extremes): the regression test of the
// test command, since g++ builds have no libFuzzer engine.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
  std::size_t runs = 0;
  for (int i = 1; i < argc; ++i) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(argv[i])) {
      if (!e.is_regular_file()) continue;
      std::ifstream f(e.path(), std::ios::binary);
      std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(f)),
                                      std::istreambuf_iterator<char>());
      LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
      ++runs;
      std::uint64_t state = bytes.size() * 0x9E3779B97F4A7C15ULL + 1;
      auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
      };
      for (int m = 0; m < 300 && !bytes.empty(); ++m) {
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
    }
  }
  std::printf("ran %zu inputs\n", runs);
  return runs > 0 ? 0 : 1;
}
