/*
 * Compares an installed game folder with the built-in list of official files and the caller's
 * managed files, and returns the differences as sorted display paths. verify_game_files checks the
 * layout, clears leftovers and walks the Tessel and Engine folders; the walk settles what names,
 * sizes and cached stamps can decide and queues the rest as hash jobs. Worker threads drain that
 * queue into shared results, which are merged once the threads are joined. Listed files are
 * matched by lowercase relative path with forward slashes. A lock in the install state lets one
 * check run at a time.
 */
#include "install/game_files.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>

#include "core/marked_lock.hpp"
#include "core/utf8.hpp"
#include "install/builtin_manifest.hpp"
#include "install/file_digest.hpp"
#include "install/file_stat.hpp"
#include "install/install_state.hpp"
#include "install/verified_cache.hpp"
#include "install/verify.hpp"
#include "platform/file.hpp"
#include "platform/file_facts.hpp"
#include "platform/folders.hpp"
#include "platform/thread.hpp"

namespace ql::install {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kBinariesKey = "tessel/binaries/win64";
constexpr std::size_t kMaxHashWorkers = 4;
constexpr std::size_t kNamedInRefusal = 8;
constexpr auto kNewLeftoverAge = std::chrono::seconds(600);

std::string shown(std::string rel) {
  std::replace(rel.begin(), rel.end(), '/', '\\');
  return rel;
}

std::string lossy_name(const fs::path& p) {
  const std::string n = p.filename().string();
  return core::utf8_lossy(n);
}

// A listed file whose name and size matched and whose content is still to be hashed. `persistent`
// picks where a match is remembered: true for files outside the binaries folder, which go to
// record_verified_files, false for those in it, which go to the state's binaries_digests.
struct HashJob {
  std::string relative_path;
  fs::path path;
  FileStamp stamp;
  Sha1 expected_sha1{};
  bool persistent = false;
};

struct FoundManaged {
  std::string relative_path;
  fs::path path;
  ManagedGameFile file;
};

// State of one walk, filled across the recursion. The pointers are borrowed from verify_game_files
// and must outlive it. `seen` holds the lowercase keys of listed and managed files met on disk,
// good or bad; what it lacks afterwards is reported as missing.
struct GameFilesWalk {
  const GameFilesCheckEnv* env = nullptr;
  const BuiltinFileList* list = nullptr;
  std::string expected_manifest_sha1;
  std::vector<std::string> problems;
  std::vector<HashJob> jobs;
  std::vector<FoundManaged> found_managed;
  fs::path install_folder;
  const std::vector<ManagedGameFile>* managed = nullptr;
  std::unordered_set<std::string> seen;
  bool quick = false;
};

// Sorts each entry into a problem, a managed file, a hash job or nothing to do, and recurses into
// listed folders. False means a folder could not be listed, which fails the whole check instead of
// yielding a partial report.
bool walk_game_folder(GameFilesWalk& walk, const fs::path& folder, const std::string& prefix) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return false;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return false;
    // A stop answers true so that the caller reaches its own stop test and reports kCheckStopped,
    // not an unreadable folder.
    if (walk.env->stop.stop_requested()) return true;
    const fs::path entry = it->path();
    const std::string name = lossy_name(entry);
    const std::string rel = prefix + "/" + name;
    const std::string key = ascii_lower(rel);
    auto st = platform::file_facts(entry, platform::Links::described);
    // Links are refused and not followed, so neither a linked file nor a linked folder can stand
    // in for an official one.
    if (!st || st->is_link) {
      walk.problems.push_back(shown(rel));
      continue;
    }
    // An unlisted folder becomes one problem with a trailing backslash and is not entered, so its
    // contents are not named one by one.
    if (st->is_dir) {
      if (walk.list->folders.contains(key)) {
        if (!walk_game_folder(walk, entry, rel)) return false;
      } else {
        walk.problems.push_back(shown(rel) + "\\");
      }
      continue;
    }
    // True only for files directly in the binaries folder: the key prefix is 21 characters, so
    // "tessel/binaries/win64/a.dll" has its last slash at 21, while
    // "tessel/binaries/win64/sub/a.dll" has it at 25.
    const bool in_binaries = key.rfind('/') == kBinariesKey.size() && key.starts_with(kBinariesKey);
    if (in_binaries) {
      const auto claimed =
          std::find_if(walk.managed->begin(), walk.managed->end(),
                       [&](const auto& m) { return equal_ignoring_ascii_case(m.name, name); });
      // Managed files are claimed before the official list is consulted, so one that replaces a
      // listed file is held to the managed digest. Marking the key as seen also keeps the listed
      // file from being reported as missing.
      if (claimed != walk.managed->end()) {
        walk.seen.insert(key);
        walk.found_managed.push_back({rel, entry, *claimed});
        continue;
      }
    }
    const auto listed = walk.list->files.find(key);
    if (listed == walk.list->files.end()) {
      if (!(in_binaries && tolerated_binaries_name(name))) walk.problems.push_back(shown(rel));
      continue;
    }
    // Marked before the size test, so a file of the wrong size is reported once and not again as
    // missing.
    walk.seen.insert(key);
    if (st->stamp.size != listed->second.size) {
      walk.problems.push_back(shown(rel));
      continue;
    }
    const FileStamp stamp = st->stamp;
    // Outside the binaries folder a recorded stamp spares the hashing in quick and full checks
    // alike. Inside it, only a quick check accepts a remembered digest; a full check hashes those
    // files again.
    if (!in_binaries) {
      if (verified_stamp_matches(*walk.env->state, walk.expected_manifest_sha1, walk.install_folder,
                                 key, stamp))
        continue;
      walk.jobs.push_back({rel, entry, stamp, listed->second.sha1, true});
      continue;
    }
    if (walk.quick) {
      auto cache = walk.env->state->binaries_digests.lock();
      const auto hit = cache->find(entry);
      // The expected digest is compared as well as the stamp, because the cache keeps whatever
      // digest was computed for the path.
      if (hit != cache->end() && hit->second.stamp == stamp &&
          hit->second.sha1 == listed->second.sha1) {
        continue;
      }
    }
    walk.jobs.push_back({rel, entry, stamp, listed->second.sha1, false});
  }
  // A listing that failed part-way leaves the iterator at its end with the error set: the rest
  // of the folder is unknown, not absent.
  return !ec;
}

// SHA-1 of the file when it is still the file the stamp describes after reading.
std::optional<Sha1> sha1_file_if_unchanged(const fs::path& path, const FileStamp& stamp) {
  const auto fd = platform::File::open_read_no_follow(path);
  if (!fd) return std::nullopt;
  std::vector<std::uint8_t> buffer(1u << 20);
  const auto digest = sha1_of_open_file(*fd, buffer);
  if (!digest) return std::nullopt;
  auto after = fd->facts();
  // Compares with the stamp taken during the walk, so a file changed between the walk and the end
  // of the hashing gives no digest and ends up as a mismatch.
  if (!after || !after->is_regular || after->stamp != stamp) return std::nullopt;
  return digest;
}

// What the workers share: `env` and `jobs` are only read, `next` hands out indexes, and each
// result list is guarded by the mutex declared before it.
struct SharedJobs {
  const GameFilesCheckEnv* env = nullptr;
  const std::vector<HashJob>* jobs = nullptr;
  std::atomic<std::size_t> next{0};
  std::mutex verified_lock;
  std::vector<std::pair<std::string, FileStamp>> verified;
  std::mutex mismatch_lock;
  std::vector<std::string> mismatches;
};

void verify_files_worker(SharedJobs& shared) {
  while (true) {
    if (shared.env->stop.stop_requested()) return;
    // fetch_add gives each index to one worker. The counter may run past the end, as each worker
    // needs one index out of range to finish: four workers on 10 jobs leave it at 14.
    const std::size_t i = shared.next.fetch_add(1);
    if (i >= shared.jobs->size()) return;
    const HashJob& job = (*shared.jobs)[i];
    const auto digest = sha1_file_if_unchanged(job.path, job.stamp);
    if (!digest || *digest != job.expected_sha1) {
      std::lock_guard lock(shared.mismatch_lock);
      shared.mismatches.push_back(shown(job.relative_path));
    } else if (job.persistent) {
      std::lock_guard lock(shared.verified_lock);
      shared.verified.emplace_back(ascii_lower(job.relative_path), job.stamp);
    } else {
      auto cache = shared.env->state->binaries_digests.lock();
      (*cache)[job.path] = BinaryDigest{job.stamp, *digest};
    }
  }
}

// Removes "<name>.bak" and old "<name>.new" files for the managed and runtime binaries. Removal
// errors are dropped; a file that stays meets the walk like any other entry.
void clean_leftovers(const fs::path& exe_folder, const std::vector<ManagedGameFile>& managed) {
  std::vector<std::string> names;
  for (const auto& m : managed) names.push_back(m.name);
  for (const auto& n : runtime_binary_names()) names.push_back(n);
  const auto now = std::chrono::system_clock::now();
  for (const auto& name : names) {
    std::error_code ec;
    const fs::path bak = exe_folder / (name + ".bak");
    auto bak_stat = platform::file_facts(bak, platform::Links::followed);
    if (bak_stat && !bak_stat->is_dir) fs::remove(bak, ec);
    const fs::path fresh = exe_folder / (name + ".new");
    auto new_stat = platform::file_facts(fresh, platform::Links::followed);
    if (!new_stat) continue;
    const auto written = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
        platform::from_filetime(new_stat->stamp.written));
    // A .new file written 540 seconds ago stays and one written 660 seconds ago goes; a time in
    // the future also keeps the file.
    if (written < now && now - written > kNewLeftoverAge) fs::remove(fresh, ec);
  }
}

std::optional<fs::path> local_app_data() {
  auto folder = platform::system_known_folders()->local_app_data();
  if (!folder) return std::nullopt;
  return *folder;
}

}  // namespace

bool tolerated_binaries_name(std::string_view name) {
  for (std::string_view t :
       {"VERBOSE_DIAG.flag", "AUTO_PRESS_START.flag", ".velmora-managed-flags.json"}) {
    if (equal_ignoring_ascii_case(name, t)) return true;
  }
  const std::string lower = ascii_lower(name);
  constexpr std::string_view kPrefix = "velmora_dll_port", kSuffix = ".log";
  if (!lower.starts_with(kPrefix) || !lower.ends_with(kSuffix)) return false;
  // For "velmora_dll_port50123.log", 25 characters less 16 and 4 leave 5 digits, which is
  // accepted; no digits or six are refused.
  const std::size_t digits = lower.size() - kPrefix.size() - kSuffix.size();
  if (lower.size() < kPrefix.size() + kSuffix.size() || digits < 1 || digits > 5) return false;
  return std::all_of(lower.begin() + static_cast<std::ptrdiff_t>(kPrefix.size()),
                     lower.end() - static_cast<std::ptrdiff_t>(kSuffix.size()),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// Works on the path text alone and does not touch the disk: "/g/Tessel/Binaries/Win64" gives "/g".
std::expected<fs::path, std::string> check_game_layout(const fs::path& exe_folder) {
  fs::path folder = exe_folder;
  // A path with a trailing slash has no file name; its parent_path is the same folder without the
  // slash.
  if (!folder.has_filename() && folder.has_parent_path() && folder != folder.root_path()) {
    folder = folder.parent_path();
  }
  const fs::path binaries = folder.parent_path();
  const fs::path project = binaries.parent_path();
  auto name = [](const fs::path& p) {
    if (p.empty() || p == p.root_path()) return std::string();
    const std::string n = p.filename().string();
    // An invalid UTF-8 name becomes empty and so matches none of the expected folder names.
    if (!core::is_valid_utf8(n)) return std::string();
    return ascii_lower(n);
  };
  // A bare relative "Tessel/Binaries/Win64" is refused too, since there is no install folder above
  // it to return.
  if (name(folder) != "win64" || name(binaries) != "binaries" || name(project) != "tessel" ||
      project.parent_path().empty() || project.parent_path() == project) {
    return std::unexpected(std::string(kLayoutNotRecognised));
  }
  return project.parent_path();
}

std::expected<GameFilesReport, std::string> verify_game_files(
    const GameFilesCheckEnv& env, const fs::path& exe_folder,
    const std::vector<ManagedGameFile>& managed, bool quick) {
  const auto started = std::chrono::steady_clock::now();
  // Held until the function returns. A quick check gives up at once when another check is running,
  // while a full one waits its turn.
  std::unique_lock check_lock(env.state->game_check_serial, std::defer_lock);
  if (quick) {
    if (!check_lock.try_lock()) return std::unexpected(std::string(kChecksRunning));
  } else {
    check_lock.lock();
  }
  auto install_folder = check_game_layout(exe_folder);
  if (!install_folder) return std::unexpected(install_folder.error());
  const auto& list = init_builtin_file_list(*env.state, *env.install);
  if (!list) return std::unexpected(std::string(kFileListIntegrity));
  // Both clean-ups come before the walk, which would otherwise meet the leftovers as files that
  // are not on the list.
  if (env.remove_legacy_game_files) env.remove_legacy_game_files(exe_folder);
  clean_leftovers(exe_folder, managed);
  const auto stopped = [] { return std::unexpected(std::string(kCheckStopped)); };
  if (env.stop.stop_requested()) return stopped();

  GameFilesWalk walk;
  walk.env = &env;
  walk.list = &*list;
  walk.expected_manifest_sha1 = env.install->expected_manifest_sha1;
  walk.install_folder = *install_folder;
  walk.managed = &managed;
  walk.quick = quick;
  for (const char* top : {"Tessel", "Engine"}) {
    const auto path =
        find_child_ignoring_case(*install_folder, top).value_or(*install_folder / top);
    auto st = platform::file_facts(path, platform::Links::described);
    // A missing top folder is no error in itself: its listed files were never seen, so the loop
    // below reports each one.
    if (!st) continue;
    if (!st->is_dir || st->is_link) {
      walk.problems.push_back(std::string(top) + "\\");
      continue;
    }
    // The prefix is the official spelling, whatever the folder is called on disk, so the keys line
    // up with the list.
    if (!walk_game_folder(walk, path, top)) return std::unexpected(std::string(kFolderUnreadable));
  }
  if (env.stop.stop_requested()) return stopped();
  for (const auto& [key, file] : list->files) {
    if (!walk.seen.contains(key)) walk.problems.push_back(shown(file.path));
  }
  for (const auto& m : managed) {
    if (!walk.seen.contains(std::string(kBinariesKey) + "/" + ascii_lower(m.name))) {
      walk.problems.push_back("Tessel\\Binaries\\Win64\\" + m.name);
    }
  }
  if (auto local = local_app_data()) {
    std::error_code ec;
    // When the folder is absent the constructor sets `ec`, the loop does not run and nothing is
    // reported. Any entry that does exist there is a problem, whatever it is.
    fs::directory_iterator it(*local / "Tessel" / "Saved" / "Paks", ec);
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
      walk.problems.push_back("%LOCALAPPDATA%\\Tessel\\Saved\\Paks\\" + lossy_name(it->path()));
    }
  }
  std::uint64_t hashed_bytes = 0;
  for (const auto& found : walk.found_managed) {
    const auto digest = hash_file_cached(*env.state, found.path, quick);
    auto st = platform::file_facts(found.path, platform::Links::followed);
    hashed_bytes += found.file.size;
    // The size is read after hashing and must match as well as the digest, which is hexadecimal
    // text and so compared without regard to case.
    const bool good = st && st->stamp.size == found.file.size && digest &&
                      equal_ignoring_ascii_case(*digest, found.file.sha256);
    if (!good) walk.problems.push_back(shown(found.relative_path));
  }

  SharedJobs shared;
  shared.env = &env;
  shared.jobs = &walk.jobs;
  {
    // Never more threads than jobs, up to four; with no jobs, one worker starts and returns at
    // once.
    const std::size_t workers =
        std::max<std::size_t>(1, std::min(walk.jobs.size(), kMaxHashWorkers));
    // Leaving the block destroys the jthreads, which joins them, so the code after it reads the
    // shared lists without their locks.
    std::vector<std::jthread> threads;
    threads.reserve(workers);
    try {
      for (std::size_t i = 0; i < workers; ++i) {
        threads.emplace_back([&shared] { verify_files_worker(shared); });
      }
    } catch (const std::system_error&) {
      // Fewer workers than wanted; with none at all this thread hashes.
      if (threads.empty()) verify_files_worker(shared);
    }
  }
  // Must come before the results are used: stopped workers leave jobs unhashed, and their files
  // would be missing from the problems as if they had matched.
  if (env.stop.stop_requested()) return stopped();
  // Matching files are recorded even when others failed, so the next check need not read them
  // again while their stamps hold.
  if (!shared.verified.empty()) {
    record_verified_files(*env.state, env.install->expected_manifest_sha1, *install_folder,
                          shared.verified);
  }
  walk.problems.insert(walk.problems.end(), shared.mismatches.begin(), shared.mismatches.end());
  // Ordered without regard to case, but only neighbours spelled exactly alike are merged, such as
  // a missing file named by both the official list and the managed files.
  std::stable_sort(
      walk.problems.begin(), walk.problems.end(),
      [](const std::string& a, const std::string& b) { return ascii_lower(a) < ascii_lower(b); });
  walk.problems.erase(std::unique(walk.problems.begin(), walk.problems.end()), walk.problems.end());

  GameFilesReport report;
  report.elapsed_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - started)
                                     .count());
  report.problems = std::move(walk.problems);
  report.files = walk.seen.size();
  // Listed files that a cache vouched for made no job and are not counted; managed files found on
  // disk are counted in every case.
  report.hashed = walk.jobs.size() + walk.found_managed.size();
  for (const auto& job : walk.jobs) hashed_bytes += job.stamp.size;
  report.hashed_bytes = hashed_bytes;
  return report;
}

std::expected<GameFilesReport, std::string> check_coop_game_files(
    const GameFilesCheckEnv& env, const fs::path& exe_folder,
    const std::vector<ManagedGameFile>& managed, bool quick) {
  auto report = verify_game_files(env, exe_folder, managed, quick);
  // Errors of the check itself and reports without problems pass through unchanged.
  if (!report || report->problems.empty()) return report;
  std::string list;
  const auto& p = report->problems;
  for (std::size_t i = 0; i < p.size() && i < kNamedInRefusal; ++i) {
    if (i > 0) list += ", ";
    list += p[i];
  }
  // With 11 problems the text names eight and ends in " (+3)".
  if (p.size() > kNamedInRefusal) list += " (+" + std::to_string(p.size() - kNamedInRefusal) + ")";
  return std::unexpected(
      "Co-op is blocked because these game files are not the official ones: " + list +
      ". Delete the files that are not part of the game and use Verify and repair for changed "
      "game files, then press Play again.");
}

void game_files_warm_up(const GameFilesCheckEnv& env, const fs::path& exe_folder) {
  if (!check_game_layout(exe_folder)) return;
  // No managed files are passed, so those on disk are judged by the official list alone. That can
  // add problems to the report, but only its counts are printed.
  auto report = verify_game_files(env, exe_folder, {}, true);
  if (!report) {
    std::printf("[game files] warm-up skipped: %s\n", report.error().c_str());
  } else {
    std::printf("[game files] warm-up: %llu files, %llu hashed (%llu MB) in %llu ms\n",
                static_cast<unsigned long long>(report->files),
                static_cast<unsigned long long>(report->hashed),
                static_cast<unsigned long long>(report->hashed_bytes / 1'000'000),
                static_cast<unsigned long long>(report->elapsed_ms));
  }
  std::fflush(stdout);
}

void GameFilesWarmUpThreads::spawn_game_files_warm_up(const fs::path& exe_folder) {
  std::lock_guard lock(mutex_);
  try {
    // Each thread gets its own copy of the environment and the path, so the caller's path may go
    // away; `mutable` lets the copy take the thread's stop token.
    threads_.emplace_back([env = env_, exe_folder](std::stop_token stop) mutable {
      // Linux keeps 15 bytes of the name: "game-files-warm".
      platform::set_current_thread_name("game-files-warm-up");
      env.stop = std::move(stop);
      game_files_warm_up(env, exe_folder);
    });
  } catch (const std::system_error&) {
    // The thread could not be started: nothing happens.
  }
}

void GameFilesWarmUpThreads::request_stop() {
  std::lock_guard lock(mutex_);
  for (auto& thread : threads_) thread.request_stop();
}

void GameFilesWarmUpThreads::stop() {
  // The threads are moved out under the lock and joined outside it, so a spawn or request_stop
  // from elsewhere does not wait for a running check. All are asked to stop before the first join,
  // and a second call finds nothing to do.
  std::vector<std::jthread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  for (auto& thread : threads) thread.request_stop();
  threads.clear();  // joins each
}

}  // namespace ql::install
