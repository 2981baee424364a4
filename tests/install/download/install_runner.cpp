// Runs download_game in a process of its own, so that a test (or the benchmark) can kill it
// mid-way or measure it whole:
//   install_runner <manifest file> <manifest sha1> <game folder> <workers> <base url> x4
//                  [<CA file to trust> [<bytes written between flushes>]]
// Exit 0: installed and verified; 3: paused; 1: failed (the message on standard error).
// Prints the process's peak resident memory as "vm_hwm_kib=<n>" on standard output.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "install/download/download_game.hpp"

namespace {

// The peak resident set of this program's own address space (not of the one it was started
// from, which the exec replaced).
void print_peak_memory() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) {
      std::printf("vm_hwm_kib=%lld\n", std::atoll(line.c_str() + 6));
      return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 9 || argc > 11) {
    std::fprintf(stderr,
                 "usage: %s manifest sha1 game_folder workers base0 base1 base2 base3 [ca_file "
                 "[durable_batch_bytes]]\n",
                 argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  const auto manifest = ql::install::read_game_manifest(bytes, std::string_view(argv[2]));
  if (!manifest) {
    std::fprintf(stderr, "%s\n", manifest.error().c_str());
    return 1;
  }
  ql::install::DownloadRequest request;
  request.manifest_sha1 = argv[2];
  request.game_folder = argv[3];
  request.workers = std::strtoull(argv[4], nullptr, 10);
  request.cdn_base_urls.assign(argv + 5, argv + 9);
  if (argc > 9) {
    std::ifstream ca(argv[9], std::ios::binary);
    request.extra_ca_pem.assign(std::istreambuf_iterator<char>(ca), {});
  }
  if (argc > 10) request.tuning.durable_batch_bytes = std::strtoull(argv[10], nullptr, 10);
  ql::install::DownloadProgress progress;
  const auto result = ql::install::download_game(*manifest, request, progress, std::stop_token());
  print_peak_memory();
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().c_str());
    return 1;
  }
  return *result == ql::core::Completion::stopped ? 3 : 0;
}
