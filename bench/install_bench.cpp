// Whole-process install benchmark: generates a game build on a tmpfs, serves it from nginx on
// 127.0.0.1 (four origins), installs it with download_game in a child process into a fresh
// folder once per worker count, flushes the written files to disk, verifies the folder again
// warm, and repeats the install against origins with faults. In the same run it measures what
// this machine can do (sequential write with fsync of the same amount right before each
// install, SHA-1 speed). Prints one
// `name=value` line per figure; figures of one worker count start with `w<count>.`.
//
//   install_bench [--size-mib N] [--workers N[,N...]] [--window-mib N] [--files N]
//                 [--compressible-percent N] [--flush syncfs|fsync] [--no-fault]
//                 [--fail-percent N] [--slow-kib-per-s N]
//                 [--dir PATH] [--serve-dir PATH] [--nginx PATH] [--keep] [--job]
//                 [--link-kb-per-s N[,N...]] [--link-workers N] [--link-time-limit-s N]
//
// --job also installs each worker count through the game_install_start command and its install
// job (install_job_runner) and prints the same install figures with "job_" before their names,
// and the job's cost over the bare engine as job_overhead_percent.
//
// --link-kb-per-s installs instead, once per rate, through a slow access link in front of the
// four origins (all their answers share that rate, in kB of 1000 bytes per second) with the
// launcher's 64 workers, and prints the time to finish of each as link<rate>kb.* figures.
#include <fcntl.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/child_process.hpp"
#include "bench/link_throttle.hpp"
#include "bench/nginx_origins.hpp"
#include "install/epic_chunk.hpp"
#include "install/epic_manifest.hpp"
#include "testing/manifest_writer/manifest_writer.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr double kMiB = 1024.0 * 1024.0;

enum class Flush { syncfs, fsync };

struct Options {
  std::uint64_t size_mib = 1024;
  std::vector<std::size_t> workers = {16, 64};
  std::uint32_t window_mib = 1;
  std::size_t files = 96;
  unsigned compressible_percent = 50;
  Flush flush = Flush::syncfs;
  bool fault = true;
  unsigned fail_percent = 30;          // the failing origin of the fault install
  std::uint64_t slow_kib_per_s = 256;  // the slow origin of the fault install
  fs::path dir;
  fs::path
      serve_dir;  // the build goes in a new folder in it; empty: /dev/shm, else the work folder
  fs::path nginx;
  bool keep = false;
  bool job = false;                        // also install through the install job
  std::vector<std::size_t> link_kb_per_s;  // instead: installs through a slow link at each rate
  std::size_t link_workers = 64;
  double link_time_limit_s = 900;  // an install still running then is ended and reported so
};

// Thrown on the first failure, so that nginx and the work folders are cleaned up on the way out.
struct BenchFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const std::string& what) {
  throw BenchFailure(what);
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::vector<std::size_t> parse_counts(const std::string& text) {
  std::vector<std::size_t> counts;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) {
    if (item.empty() || item.find_first_not_of("0123456789") != std::string::npos) {
      fail("--workers takes counts separated by commas, not " + text);
    }
    counts.push_back(std::stoull(item));
  }
  if (counts.empty()) fail("--workers needs at least one count");
  return counts;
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
      o.workers = parse_counts(value());
    } else if (a == "--window-mib") {
      o.window_mib = static_cast<std::uint32_t>(std::stoul(value()));
    } else if (a == "--files") {
      o.files = std::stoull(value());
    } else if (a == "--compressible-percent") {
      o.compressible_percent = static_cast<unsigned>(std::stoul(value()));
    } else if (a == "--flush") {
      const auto v = value();
      if (v != "syncfs" && v != "fsync") fail("--flush takes syncfs or fsync");
      o.flush = v == "syncfs" ? Flush::syncfs : Flush::fsync;
    } else if (a == "--fail-percent") {
      o.fail_percent = static_cast<unsigned>(std::stoul(value()));
    } else if (a == "--slow-kib-per-s") {
      o.slow_kib_per_s = std::stoull(value());
    } else if (a == "--no-fault") {
      o.fault = false;
    } else if (a == "--dir") {
      o.dir = value();
    } else if (a == "--serve-dir") {
      o.serve_dir = value();
    } else if (a == "--nginx") {
      o.nginx = value();
    } else if (a == "--keep") {
      o.keep = true;
    } else if (a == "--job") {
      o.job = true;
    } else if (a == "--link-kb-per-s") {
      o.link_kb_per_s = parse_counts(value());
    } else if (a == "--link-workers") {
      o.link_workers = std::stoull(value());
    } else if (a == "--link-time-limit-s") {
      o.link_time_limit_s = std::stod(value());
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

// Puts what was written under `folder` on disk: one syncfs of its file system, or an fsync of
// every file and folder below it.
void flush_to_disk(const fs::path& folder, Flush how) {
  const auto sync_one = [how](const fs::path& path, int flags) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
    if (fd < 0) fail("cannot open " + path.string() + " to flush it");
    const int done = how == Flush::syncfs ? ::syncfs(fd) : ::fsync(fd);
    ::close(fd);
    if (done != 0) fail("flushing " + path.string() + " failed");
  };
  if (how == Flush::fsync) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (entry.is_symlink()) continue;
      sync_one(entry.path(), entry.is_directory() ? O_DIRECTORY : 0);
    }
  }
  sync_one(folder, O_DIRECTORY);
}

double load_average() {
  double one_minute = 0;
  std::ifstream("/proc/loadavg") >> one_minute;
  return one_minute;
}

struct Install {
  std::string manifest_file;
  std::string manifest_sha1;
  fs::path game;
  std::size_t workers = 0;
  std::array<std::string, ql::bench::NginxOrigins::kOrigins> origins;
  bool through_job = false;  // the install job's runner instead of download_game's
};

struct InstallRun {
  bool finished = true;      // false: ended at the time limit
  double seconds = 0;        // the installer process, start to exit
  double flush_seconds = 0;  // then putting the game folder on disk
  double peak_rss_mib = 0;
};

// The one place the benchmark runs an install: install_runner (download_game) or
// install_job_runner (the game_install_start command) in a process of its own. An install still
// running after `time_limit` seconds is ended, and its run has `finished` false.
InstallRun run_install(const Install& install, const fs::path& report, double time_limit = 0) {
  const auto bases = ql::install::cdn_base_urls(install.origins);
  std::vector<std::string> args = {install.through_job ? INSTALL_JOB_RUNNER : INSTALL_RUNNER,
                                   install.manifest_file, install.manifest_sha1,
                                   install.game.string(), std::to_string(install.workers)};
  if (install.through_job) {
    args.insert(args.end(), install.origins.begin(), install.origins.end());
  } else {
    args.insert(args.end(), bases.begin(), bases.end());
  }
  const auto start = Clock::now();
  const auto child = ql::bench::spawn_tied(std::move(args), report, false);
  if (!child) fail(child.error());
  int status = 0;
  InstallRun run;
  while (true) {
    const pid_t ended = ::waitpid(*child, &status, time_limit > 0 ? WNOHANG : 0);
    if (ended == *child) break;
    if (ended != 0) fail("wait for the installer failed");
    if (seconds_since(start) > time_limit) {
      ::kill(*child, SIGKILL);
      ::waitpid(*child, &status, 0);
      run.seconds = seconds_since(start);
      run.finished = false;
      return run;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  run.seconds = seconds_since(start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fail("the install into " + install.game.string() + " failed");
  }
  // The installer reports its own peak: the kernel's ru_maxrss of a spawned child also counts
  // the address space it was started from.
  std::ifstream in(report);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("vm_hwm_kib=", 0) == 0) run.peak_rss_mib = std::stod(line.substr(11)) / 1024.0;
  }
  return run;
}

// An install into a fresh folder, timed up to the files being on disk. Dirty data of earlier
// runs is flushed before the clock starts.
InstallRun install_fresh(const Install& install, Flush flush, const fs::path& report) {
  fs::remove_all(install.game);
  fs::create_directories(install.game);
  flush_to_disk(install.game, Flush::syncfs);
  auto run = run_install(install, report);
  const auto start = Clock::now();
  flush_to_disk(install.game, flush);
  run.flush_seconds = seconds_since(start);
  return run;
}

std::uint64_t handled_requests(const ql::bench::NginxOrigins& nginx) {
  const auto n = nginx.handled_requests();
  if (!n) fail(n.error());
  return *n;
}

ql::bench::FaultCounts fault_counts(const ql::bench::NginxOrigins& nginx, std::size_t skip = 0) {
  const auto counts = nginx.fault_counts(skip);
  if (!counts) fail(counts.error());
  return *counts;
}

// The figures of one install (names after `prefix`); answers its seconds up to the files being
// on disk.
double print_install_figures(const std::string& prefix, double install_mib, double disk_mib_per_s,
                             const InstallRun& run) {
  const char* p = prefix.c_str();
  const double flushed = run.seconds + run.flush_seconds;
  std::printf("%sdisk_write_mib_per_s=%.1f\n", p, disk_mib_per_s);
  std::printf("%sinstall_seconds=%.3f\n", p, run.seconds);
  std::printf("%sflush_seconds=%.3f\n", p, run.flush_seconds);
  std::printf("%sinstall_flushed_seconds=%.3f\n", p, flushed);
  std::printf("%sinstall_flushed_mib_per_s=%.1f\n", p, install_mib / flushed);
  std::printf("%sinstall_ratio_to_disk=%.3f\n", p, install_mib / flushed / disk_mib_per_s);
  std::printf("%speak_rss_mib=%.1f\n", p, run.peak_rss_mib);
  return flushed;
}

// Figures of one worker count.
void run_worker_count(const Options& o, const ql::bench::NginxOrigins& nginx, Install install,
                      std::uint64_t install_bytes, const fs::path& root) {
  const std::string w = "w" + std::to_string(install.workers) + ".";
  install.game = root / ("game-" + std::to_string(install.workers));
  install.origins = nginx.clean_origins();
  const double install_mib = static_cast<double>(install_bytes) / kMiB;

  // The disk's limit right before the install: on a shared machine it moves from minute to minute.
  const double disk_mib_per_s = measure_disk_write(root / "disk-probe.bin", install_bytes);
  const auto before = handled_requests(nginx);
  const auto clean = install_fresh(install, o.flush, root / "install.out");
  const auto fetched = handled_requests(nginx) - before;
  const auto warm = run_install(install, root / "verify.out");
  if (handled_requests(nginx) != before + fetched) fail("the warm verification fetched chunks");
  fs::remove_all(install.game);

  const double flushed = print_install_figures(w, install_mib, disk_mib_per_s, clean);
  std::printf("%srequests=%llu\n", w.c_str(), static_cast<unsigned long long>(fetched));
  std::printf("%sverify_warm_seconds=%.3f\n", w.c_str(), warm.seconds);
  std::printf("%sverify_warm_mib_per_s=%.1f\n", w.c_str(), install_mib / warm.seconds);
  std::printf("%sverify_peak_rss_mib=%.1f\n", w.c_str(), warm.peak_rss_mib);
  std::fflush(stdout);

  if (o.job) {
    Install job = install;
    job.through_job = true;
    job.game = root / ("game-" + std::to_string(install.workers) + "-job");
    const double job_disk_mib_per_s = measure_disk_write(root / "disk-probe.bin", install_bytes);
    const auto through_job = install_fresh(job, o.flush, root / "job.out");
    fs::remove_all(job.game);
    const double job_flushed =
        print_install_figures(w + "job_", install_mib, job_disk_mib_per_s, through_job);
    std::printf("%sjob_overhead_percent=%.1f\n", w.c_str(), (job_flushed / flushed - 1.0) * 100.0);
    std::fflush(stdout);
  }
  if (!o.fault) return;

  install.game = root / ("game-" + std::to_string(install.workers) + "-fault");
  install.origins = nginx.fault_origins();
  const auto seen = fault_counts(nginx).requests;
  const auto faulty = install_fresh(install, o.flush, root / "fault.out");
  const auto counts = fault_counts(nginx, seen);
  fs::remove_all(install.game);

  const double fault_flushed = faulty.seconds + faulty.flush_seconds;
  std::printf("%sfault_install_flushed_seconds=%.3f\n", w.c_str(), fault_flushed);
  std::printf("%sfault_ratio_to_clean=%.3f\n", w.c_str(), fault_flushed / flushed);
  std::printf("%sfault_peak_rss_mib=%.1f\n", w.c_str(), faulty.peak_rss_mib);
  std::printf("%sfault_requests=%zu\n", w.c_str(), counts.requests);
  std::printf("%sfault_failed_requests=%zu\n", w.c_str(), counts.failed);
  std::printf("%sfault_slow_requests=%zu\n", w.c_str(), counts.slow);
  std::printf("%sfault_requests_by_origin=%zu,%zu,%zu,%zu\n", w.c_str(), counts.by_origin[0],
              counts.by_origin[1], counts.by_origin[2], counts.by_origin[3]);
  // Where the slow origin's time went. nginx's rate limit lets the first second's worth of a
  // body (256 KiB) go at once, so a compressed chunk below that arrives from the slow origin as
  // fast as from the others and its speed sample (body length / time) makes it the best origin;
  // the 1 MiB chunks then sent there take about 4 s each, and the last of them sets the end.
  std::printf("%sfault_slow_burst_requests=%zu\n", w.c_str(), counts.slow_burst);
  std::printf("%sfault_slow_request_seconds=%.1f\n", w.c_str(), counts.slow_seconds);
  std::printf("%sfault_slowest_request_seconds=%.2f\n", w.c_str(), counts.slowest_seconds);
  std::printf("%sfault_slow_share_of_worker_time=%.3f\n", w.c_str(),
              counts.slow_seconds / (static_cast<double>(install.workers) * faulty.seconds));
  std::fflush(stdout);
}

// Installs through a slow access link at each rate: the time to finish, and how much of the
// link the download used.
void run_link_rates(const Options& o, const ql::bench::NginxOrigins& nginx, Install install,
                    std::uint64_t download_bytes, const fs::path& root) {
  install.workers = o.link_workers;
  for (const auto kb : o.link_kb_per_s) {
    const std::string l = "link" + std::to_string(kb) + "kb.";
    auto link = ql::bench::LinkThrottle::start(nginx.clean_origins(), std::uint64_t{kb} * 1000);
    if (!link) fail(link.error());
    install.origins = (*link)->origins();
    install.game = root / ("game-link-" + std::to_string(kb));
    fs::remove_all(install.game);
    fs::create_directories(install.game);
    const auto run = run_install(install, root / "link.out", o.link_time_limit_s);
    fs::remove_all(install.game);
    std::printf("%sworkers=%zu\n", l.c_str(), install.workers);
    std::printf("%sfinished=%d\n", l.c_str(), run.finished ? 1 : 0);
    std::printf("%sinstall_seconds=%.1f\n", l.c_str(), run.seconds);
    if (run.finished) {
      const double used = static_cast<double>(download_bytes) / run.seconds / 1000.0;
      std::printf("%sdownload_kb_per_s=%.1f\n", l.c_str(), used);
      std::printf("%slink_use=%.3f\n", l.c_str(), used / static_cast<double>(kb));
    }
    std::fflush(stdout);
  }
}

// The folder nginx serves the build from: a new one on a tmpfs, so that reading chunks costs
// nothing next to the install.
fs::path serve_folder(const Options& o, const fs::path& root, const std::string& name) {
  if (!o.serve_dir.empty()) return o.serve_dir / name;
  const fs::path shm = "/dev/shm";
  if (fs::is_directory(shm) && ::access(shm.c_str(), W_OK) == 0) return shm / name;
  return root / "served";
}

void run(const Options& o, const fs::path& root, const fs::path& served) {
  const std::uint64_t size = o.size_mib << 20;
  const double load_start = load_average();
  auto nginx = ql::bench::NginxOrigins::start({.executable = o.nginx,
                                               .work = root / "nginx",
                                               .served = served,
                                               .prefix = ql::install::kCloudBuildPath,
                                               .fail_percent = o.fail_percent,
                                               .slow_kib_per_s = o.slow_kib_per_s});
  if (!nginx) fail(nginx.error());

  auto start = Clock::now();
  auto spec = ql::testing::generated_build_spec(size, o.files, o.window_mib << 20,
                                                o.compressible_percent, 1);
  const auto build = ql::testing::write_game_build(spec, served);
  const fs::path manifest_file = root / "game.manifest";
  ql::testing::write_bytes(manifest_file, build.manifest);
  const double generate_seconds = seconds_since(start);

  auto manifest = ql::install::read_game_manifest(build.manifest, build.manifest_sha1);
  if (!manifest) fail(manifest.error());

  const double sha1_mib_per_s = measure_sha1();

  std::printf("install_bytes=%llu\n", static_cast<unsigned long long>(build.install_bytes));
  std::printf("download_bytes=%llu\n", static_cast<unsigned long long>(build.download_bytes));
  std::printf("chunks=%zu\n", manifest->chunks.size());
  std::printf("files=%zu\n", manifest->files.size());
  std::printf("window_mib=%u\n", o.window_mib);
  std::printf("served_from=%s\n", served.c_str());
  std::printf("flush=%s\n", o.flush == Flush::syncfs ? "syncfs" : "fsync");
  std::printf("generate_seconds=%.3f\n", generate_seconds);
  std::printf("sha1_mib_per_s=%.1f\n", sha1_mib_per_s);
  std::fflush(stdout);

  Install install{manifest_file.string(), build.manifest_sha1, {}, 0, {}, false};
  if (!o.link_kb_per_s.empty()) {
    run_link_rates(o, *nginx, install, build.download_bytes, root);
  }
  for (const auto workers : o.link_kb_per_s.empty() ? o.workers : std::vector<std::size_t>{}) {
    install.workers = workers;
    run_worker_count(o, *nginx, install, build.install_bytes, root);
  }
  std::printf("load_average_start=%.2f\n", load_start);
  std::printf("load_average_end=%.2f\n", load_average());
}

}  // namespace

int main(int argc, char** argv) {
  fs::path root;
  fs::path served;
  bool keep = false;
  try {
    const Options o = parse(argc, argv);
    const std::string name = "ql-install-bench-" + std::to_string(::getpid());
    root = o.dir.empty() ? fs::temp_directory_path() / name : o.dir;
    served = serve_folder(o, root, name);
    keep = o.keep;
    fs::remove_all(root);
    fs::remove_all(served);
    fs::create_directories(root);
    fs::create_directories(served);
    run(o, root, served);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "install_bench: %s\n", e.what());
    if (!keep && !root.empty()) {
      std::error_code ignored;
      fs::remove_all(root, ignored);
      fs::remove_all(served, ignored);
    }
    return 1;
  }
  if (!keep) {
    fs::remove_all(root);
    fs::remove_all(served);
  }
  return 0;
}
