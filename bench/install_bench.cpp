// Whole-process install benchmark: generates a game build, serves it from the fake CDN on
// 127.0.0.1, installs it with download_game in a child process into a fresh folder, verifies
// it again warm, and measures in the same run what this machine can do (sequential write with
// fsync of the same amount, SHA-1 speed). Prints one `name=value` line per figure.
//
//   install_bench [--size-mib N] [--workers N] [--window-mib N] [--files N]
//                 [--compressible-percent N] [--dir PATH] [--keep]
#include <fcntl.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "install/epic_chunk.hpp"
#include "install/epic_manifest.hpp"
#include "testing/fake_cdn/fake_cdn.hpp"
#include "testing/manifest_writer/manifest_writer.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr double kMiB = 1024.0 * 1024.0;

struct Options {
  std::uint64_t size_mib = 1024;
  std::size_t workers = 64;
  std::uint32_t window_mib = 1;
  std::size_t files = 96;
  unsigned compressible_percent = 50;
  fs::path dir;
  bool keep = false;
};

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "install_bench: %s\n", what.c_str());
  std::exit(1);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) fail("missing value for " + a);
      return argv[++i];
    };
    if (a == "--size-mib") {
      o.size_mib = std::stoull(value());
    } else if (a == "--workers") {
      o.workers = std::stoull(value());
    } else if (a == "--window-mib") {
      o.window_mib = static_cast<std::uint32_t>(std::stoul(value()));
    } else if (a == "--files") {
      o.files = std::stoull(value());
    } else if (a == "--compressible-percent") {
      o.compressible_percent = static_cast<unsigned>(std::stoul(value()));
    } else if (a == "--dir") {
      o.dir = value();
    } else if (a == "--keep") {
      o.keep = true;
    } else {
      fail("unknown option " + a);
    }
  }
  return o;
}

// Sequential write of `bytes` of random data in 1 MiB blocks, then fsync; MiB per second.
double measure_disk_write(const fs::path& file, std::uint64_t bytes) {
  std::vector<char> block(1 << 20);
  std::mt19937_64 rng(42);
  for (std::size_t i = 0; i + 8 <= block.size(); i += 8) {
    const auto v = rng();
    std::memcpy(block.data() + i, &v, 8);
  }
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail("cannot create " + file.string());
  const auto start = Clock::now();
  for (std::uint64_t written = 0; written < bytes;) {
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), bytes - written));
    block[0] = static_cast<char>(written >> 20);  // every block differs
    if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) fail("disk probe write failed");
    written += n;
  }
  if (::fsync(fd) != 0) fail("disk probe fsync failed");
  const double seconds = seconds_since(start);
  ::close(fd);
  fs::remove(file);
  return static_cast<double>(bytes) / kMiB / seconds;
}

// SHA-1 of 256 MiB in memory on one thread; MiB per second.
double measure_sha1() {
  std::vector<unsigned char> data(64 << 20, 0x5A);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
  const auto start = Clock::now();
  for (int i = 0; i < 4; ++i) EVP_DigestUpdate(ctx, data.data(), data.size());
  unsigned char digest[20];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx, digest, &length);
  const double seconds = seconds_since(start);
  EVP_MD_CTX_free(ctx);
  return 256.0 / seconds;
}

struct ChildRun {
  int exit_code = -1;
  double seconds = 0;
  double peak_rss_mib = 0;
};

ChildRun run_installer(const std::vector<std::string>& args, const fs::path& report) {
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = Clock::now();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) fail("cannot start the installer");
  int status = 0;
  if (::waitpid(child, &status, 0) != child) fail("wait for the installer failed");
  ChildRun run;
  run.seconds = seconds_since(start);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // The installer reports its own peak: the kernel's ru_maxrss of a spawned child also counts
  // the address space it was started from.
  std::ifstream in(report);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("vm_hwm_kib=", 0) == 0) run.peak_rss_mib = std::stod(line.substr(11)) / 1024.0;
  }
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  const fs::path root =
      o.dir.empty() ? fs::temp_directory_path() / ("ql-install-bench-" + std::to_string(::getpid()))
                    : o.dir;
  fs::remove_all(root);
  fs::create_directories(root);
  const fs::path chunks = root / "cdn";
  const fs::path game = root / "game";
  const std::uint64_t size = o.size_mib << 20;

  auto start = Clock::now();
  auto spec = ql::testing::generated_build_spec(size, o.files, o.window_mib << 20,
                                                o.compressible_percent, 1);
  const auto build = ql::testing::write_game_build(spec, chunks);
  const fs::path manifest_file = root / "game.manifest";
  ql::testing::write_bytes(manifest_file, build.manifest);
  const double generate_seconds = seconds_since(start);

  auto manifest = ql::install::read_game_manifest(build.manifest, build.manifest_sha1);
  if (!manifest) fail(manifest.error());

  const double disk_mib_per_s = measure_disk_write(root / "disk-probe.bin", build.install_bytes);
  const double sha1_mib_per_s = measure_sha1();

  ql::testing::FakeCdn cdn(chunks, ql::install::kCloudBuildPath, o.workers + 8);
  const auto origins = cdn.origins();
  const auto bases = ql::install::cdn_base_urls(origins);
  std::vector<std::string> args = {INSTALL_RUNNER, manifest_file.string(), build.manifest_sha1,
                                   game.string(), std::to_string(o.workers)};
  args.insert(args.end(), bases.begin(), bases.end());

  const auto install = run_installer(args, root / "install.out");
  if (install.exit_code != 0) fail("the install failed");
  const auto fetched = cdn.requests().size();
  const auto verify = run_installer(args, root / "verify.out");
  if (verify.exit_code != 0) fail("the warm verification failed");
  if (cdn.requests().size() != fetched) fail("the warm verification fetched chunks");

  const double install_mib = static_cast<double>(build.install_bytes) / kMiB;
  const double install_mib_per_s = install_mib / install.seconds;
  std::printf("install_bytes=%llu\n", static_cast<unsigned long long>(build.install_bytes));
  std::printf("download_bytes=%llu\n", static_cast<unsigned long long>(build.download_bytes));
  std::printf("chunks=%zu\n", manifest->chunks.size());
  std::printf("files=%zu\n", manifest->files.size());
  std::printf("workers=%zu\n", o.workers);
  std::printf("window_mib=%u\n", o.window_mib);
  std::printf("generate_seconds=%.3f\n", generate_seconds);
  std::printf("install_seconds=%.3f\n", install.seconds);
  std::printf("install_mib_per_s=%.1f\n", install_mib_per_s);
  std::printf("disk_write_mib_per_s=%.1f\n", disk_mib_per_s);
  std::printf("install_ratio_to_disk=%.3f\n", install_mib_per_s / disk_mib_per_s);
  std::printf("sha1_mib_per_s=%.1f\n", sha1_mib_per_s);
  std::printf("verify_warm_seconds=%.3f\n", verify.seconds);
  std::printf("verify_warm_mib_per_s=%.1f\n", install_mib / verify.seconds);
  std::printf("peak_rss_mib=%.1f\n", install.peak_rss_mib);
  std::printf("verify_peak_rss_mib=%.1f\n", verify.peak_rss_mib);
  std::printf("requests=%zu\n", fetched);
  if (!o.keep) fs::remove_all(root);
  return 0;
}
