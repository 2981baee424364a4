#include "install/download/download_game.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <system_error>
#include <thread>

#include "core/wait_unless_stopped.hpp"
#include "install/download/install_state.hpp"
#include "install/epic_chunk.hpp"
#include "install/file_digest.hpp"
#include "platform/disk_space.hpp"
#include "platform/file.hpp"
#include "platform/folder.hpp"

namespace ql::install {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kAttempts = 24;
constexpr std::size_t kFirstFetches = 4;
constexpr std::size_t kHashBlock = 1 << 20;
constexpr std::size_t kHashThreads = 4;
constexpr std::uint32_t kLastRepairRound = 3;
constexpr std::uint64_t kSpaceMargin = std::uint64_t{1} << 30;

// One decimal place with a point, whatever the process's locale.
std::string gigabytes(std::uint64_t bytes) {
  char text[64];
  const auto written = std::to_chars(text, text + sizeof text, static_cast<double>(bytes) / 1e9,
                                     std::chars_format::fixed, 1);
  return std::string(text, written.ptr);
}

// SHA-1 of an open file in 1 MiB blocks, counting into hash_done; nothing when the stop token
// is raised or a read fails (`cancelled` tells which).
std::optional<Sha1> sha1_file_cancellable(const platform::File& file,
                                          std::vector<std::uint8_t>& buffer,
                                          DownloadProgress& progress, const std::stop_token& stop,
                                          bool& cancelled) {
  file.advise_sequential_read();
  if (stop.stop_requested()) {
    cancelled = true;
    return std::nullopt;
  }
  return sha1_of_open_file(file, buffer, [&](std::size_t n) {
    progress.hash_done.fetch_add(static_cast<std::uint64_t>(n));
    cancelled = stop.stop_requested();
    return !cancelled;
  });
}

bool present_with_size(const GameFolder& folder, const ManifestFile& file) {
  const auto entry = folder.entry(file.name);
  return entry && *entry && (*entry)->is_regular && (*entry)->stamp.size == file.size;
}

// Disk bytes the file already holds, at most its manifest size.
std::uint64_t allocated_length(const GameFolder& folder, const ManifestFile& file) {
  const auto entry = folder.entry(file.name);
  if (!entry || !*entry || !(*entry)->is_regular) return 0;
  return std::min({(*entry)->stamp.size, (*entry)->allocated, file.size});
}

[[nodiscard]] std::expected<void, std::string> start_round(const GameFolder& folder,
                                                           ResumeState state) {
  if (auto reset = reset_chunks_done(folder); !reset) return reset;
  return write_install_state(folder, state);
}

// Sizes each pending file and reserves its disk space; true when the stop token stopped it.
[[nodiscard]] std::expected<bool, std::string> allocate_files(
    const GameManifest& manifest, const GameFolder& folder, std::span<const std::uint64_t> pending,
    const std::stop_token& stop) {
  for (const auto index : pending) {
    if (stop.stop_requested()) return true;
    const auto& file = manifest.files[index];
    if (auto made = folder.make_folders(file.name, false); !made) {
      return std::unexpected(install_io_error_message(made.error()));
    }
    auto fd = folder.open_write(file.name, true);
    if (!fd) return std::unexpected(install_io_error_message(fd.error()));
    auto stamp = stamp_of(*fd);
    if (!stamp) return std::unexpected(install_io_error_message(stamp.error()));
    if (stamp->size != file.size) {
      if (auto sized = fd->resize(file.size); !sized) {
        return std::unexpected(install_io_error_message(sized.error()));
      }
    }
    // Blocks for real, not a sparse file: the space check of a later run counts them.
    if (auto reserved = fd->reserve(file.size); !reserved) {
      return std::unexpected(install_io_error_message(reserved.error()));
    }
  }
  return false;
}

// Starts up to `count` threads running `body`; answers how many started (a system that cannot
// create more threads leaves the rest to the caller).
template <class Body>
std::size_t start_threads(std::vector<std::jthread>& threads, std::size_t count, const Body& body) {
  std::size_t started = 0;
  try {
    for (; started < count; ++started) threads.emplace_back(body);
  } catch (const std::system_error&) {
  }
  return started;
}

// What the workers of one download phase share. The workers are its own threads: it stops and
// joins them before the rest of it ends.
struct FetchPhase {
  const GameManifest& manifest;
  const GameFolder& folder;
  const DownloadRequest& request;
  DownloadProgress& progress;
  const DownloadClient& client;
  ChunksDoneLog& chunks_done;
  std::vector<const ChunkJob*> jobs;
  Clock::time_point started = Clock::now();

  std::atomic<std::size_t> next_job{0};
  std::atomic<std::size_t> remaining{0};
  // Raised by the first error or by the job's stop token; every wait of the phase ends at it.
  std::stop_source stop{};
  std::mutex error_lock{};
  std::optional<std::string> first_error{};
  std::unique_ptr<std::atomic<std::uint64_t>[]> started_at {};
  std::unique_ptr<std::atomic<bool>[]> done {};
  std::unique_ptr<std::atomic<bool>[]> hedged {};
  // Per job, when a block last arrived for it (now_ms; 0: none yet), and the bytes of it counted
  // in the progress so far (the furthest of its fetches, at most the chunk's size).
  std::unique_ptr<std::atomic<std::uint64_t>[]> last_block_at {};
  std::unique_ptr<std::atomic<std::uint64_t>[]> credited {};
  // Fetches of fresh jobs running now; at most progress.fetch_limit of them.
  std::atomic<std::uint64_t> in_flight{0};
  // Per job, the stop source that its fetch and a racing twin share while the job is in flight.
  std::mutex fetch_stop_lock{};
  std::vector<std::stop_source> fetch_stop{};
  // Idle workers wait here until a fresh fetch may start, a twin fetch is due, the last chunk
  // is written or the phase stops.
  std::mutex idle_lock{};
  std::condition_variable_any idle{};
  std::vector<std::jthread> workers{};  // last, so that they are joined first

  ~FetchPhase() { stop.request_stop(); }

  std::uint64_t now_ms() const {
    return static_cast<std::uint64_t>(
               std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started)
                   .count()) +
           1;
  }

  void record_first_error(std::string message) {
    {
      std::lock_guard guard(error_lock);
      if (!first_error) first_error = std::move(message);
    }
    stop.request_stop();
  }

  std::stop_source fetch_stop_of(std::size_t i) {
    std::lock_guard guard(fetch_stop_lock);
    if (!fetch_stop[i].stop_possible()) fetch_stop[i] = std::stop_source();
    return fetch_stop[i];
  }

  // The chunk of job i is written: its other fetch, if any, stops now.
  void end_fetches_of(std::size_t i) {
    std::lock_guard guard(fetch_stop_lock);
    fetch_stop[i].request_stop();
    fetch_stop[i] = std::stop_source(std::nostopstate);
  }

  // Counts job i's bytes up to `upto` in the progress, once whichever of its fetches gets there.
  void credit(std::size_t i, std::uint64_t upto) {
    std::uint64_t had = credited[i].load();
    while (had < upto && !credited[i].compare_exchange_weak(had, upto)) {
    }
    if (had >= upto) return;
    progress.download_done.fetch_add(upto - had);
    progress.fetched_bytes.fetch_add(upto - had);
  }

  // One fetch of job i; false answers "stop this worker".
  bool run_chunk_task(std::size_t i, HttpSession& session) {
    std::uint64_t never = 0;
    started_at[i].compare_exchange_strong(never, now_ms());
    const ChunkJob& job = *jobs[i];
    const ManifestChunk& chunk = manifest.chunks[job.chunk_index];
    std::stop_source this_fetch = fetch_stop_of(i);
    if (done[i].load()) return true;  // the twin fetch already wrote this chunk
    const std::stop_callback on_phase_stop(stop.get_token(),
                                           [&this_fetch] { this_fetch.request_stop(); });
    const auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(chunk.file_size, 0));
    const ChunkBytesSeen seen = [this, i, size](std::uint64_t bytes) {
      last_block_at[i].store(now_ms());
      credit(i, std::min(bytes, size));
    };
    auto fetched = download_chunk(session, request.cdn_base_urls, manifest, chunk, progress.cdn,
                                  this_fetch.get_token(), request.tuning, seen);
    if (!fetched) {
      record_first_error(std::move(fetched.error()));
      return false;
    }
    if (!*fetched) return !stop.stop_requested();
    if (done[i].exchange(true)) return true;  // the twin fetch already wrote this chunk
    end_fetches_of(i);
    const auto& data = **fetched;
    for (const auto& write : job.writes) {
      const auto& file = manifest.files[write.file_index];
      auto fd = folder.open_write(file.name, false);
      if (!fd) {
        record_first_error(install_io_error_message(fd.error()));
        return false;
      }
      const std::string_view bytes(
          reinterpret_cast<const char*>(data.data()) + write.offset_in_chunk, write.size);
      if (auto written = fd->write_all_at(bytes, write.file_offset); !written) {
        record_first_error(install_io_error_message(written.error()));
        return false;
      }
    }
    if (auto appended = chunks_done.append(job.chunk_index, size); !appended) {
      record_first_error(std::move(appended.error()));
      return false;
    }
    credit(i, size);
    progress.chunks_done.fetch_add(1);
    if (remaining.fetch_sub(1) == 1) {
      // Under the lock: an idle worker between its look at `remaining` and its wait still wakes.
      std::lock_guard guard(idle_lock);
      idle.notify_all();
    }
    return true;
  }

  struct HedgeScan {
    std::optional<std::size_t> job;  // claimed for a second fetch
    Clock::duration due_in{};        // otherwise: until an in-flight job may be raced
  };

  // The first in-flight job that has received nothing for the hedge delay, claimed by this
  // worker for a second fetch, or how long until one may be. A job that has not started yet is
  // due a whole delay from now.
  HedgeScan claim_hedge() {
    const auto now = now_ms();
    const auto limit = static_cast<std::uint64_t>(request.tuning.hedge_after.count());
    std::uint64_t due = limit + 1;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      const auto at = started_at[i].load();
      if (at == 0 || done[i].load() || hedged[i].load()) continue;
      const auto quiet_since = std::max(at, last_block_at[i].load());
      const std::uint64_t age = now > quiet_since ? now - quiet_since : 0;
      if (age <= limit) {
        due = std::min(due, limit + 1 - age);
      } else if (!hedged[i].exchange(true)) {
        return {i, {}};
      }
    }
    return {std::nullopt, std::chrono::milliseconds(due)};
  }

  bool fresh_fetch_may_start() const {
    return next_job.load() < jobs.size() && in_flight.load() < progress.fetch_limit.load();
  }

  // A place among the fetches of fresh jobs, when the limit leaves one and jobs are left.
  bool take_fetch_slot() {
    if (next_job.load() >= jobs.size()) return false;
    std::uint64_t running = in_flight.load();
    while (running < progress.fetch_limit.load()) {
      if (in_flight.compare_exchange_weak(running, running + 1)) return true;
    }
    return false;
  }

  void release_fetch_slot() {
    in_flight.fetch_sub(1);
    // Under the lock: a worker between its look at the slots and its wait still wakes.
    std::lock_guard guard(idle_lock);
    idle.notify_one();
  }

  void worker() {
    auto session = client.session();
    const std::stop_token phase_stop = stop.get_token();
    while (!phase_stop.stop_requested() && remaining.load() != 0) {
      if (take_fetch_slot()) {
        const std::size_t i = next_job.fetch_add(1);
        const bool fresh = i < jobs.size();
        const bool go_on = !fresh || run_chunk_task(i, *session);
        release_fetch_slot();
        if (!go_on || phase_stop.stop_requested()) break;
        if (fresh) continue;
      }
      // Fresh fetches are all taken or the limit is reached: race a stalled one, or wait.
      const auto hedge = claim_hedge();
      if (hedge.job) {
        if (!run_chunk_task(*hedge.job, *session) || phase_stop.stop_requested()) break;
        continue;
      }
      std::unique_lock lock(idle_lock);
      idle.wait_for(lock, phase_stop, hedge.due_in,
                    [this] { return remaining.load() == 0 || fresh_fetch_may_start(); });
    }
  }

  // Sets the number of fresh fetches at once from the bytes that arrived over the last window
  // (`samples`: (time, bytes received) at each tick, oldest first): as many fetches as let an
  // average chunk arrive in the goal time at that speed, at least 2 and at most the workers. Too
  // many fetches on a slow link would each crawl; too few on a fast one would leave it idle.
  void pace_fetches(std::deque<std::pair<Clock::time_point, std::uint64_t>>& samples,
                    std::uint64_t average_chunk) {
    const auto& tuning = request.tuning;
    const auto now = Clock::now();
    samples.emplace_back(now, progress.cdn.received.load());
    while (samples.size() > 2 && now - samples[1].first >= tuning.pace_window) {
      samples.pop_front();
    }
    const auto span = std::chrono::duration<double>(now - samples.front().first).count();
    const auto bytes = samples.back().second - samples.front().second;
    if (span * 4 < std::chrono::duration<double>(tuning.pace_window).count() || bytes == 0) {
      return;
    }
    const double goal = std::chrono::duration<double>(tuning.fetch_time_goal).count();
    const double wanted = std::ceil(static_cast<double>(bytes) / span * goal /
                                    static_cast<double>(std::max<std::uint64_t>(average_chunk, 1)));
    const auto most = static_cast<double>(std::max<std::size_t>(request.workers, 1));
    const auto limit = static_cast<std::uint64_t>(std::clamp(wanted, std::min(2.0, most), most));
    if (progress.fetch_limit.exchange(limit) < limit) {
      std::lock_guard guard(idle_lock);
      idle.notify_all();
    }
  }

  // Watches what arrives from the origins until every chunk is written or the phase stops:
  // raises `waiting_for_data` after a short quiet and ends the phase with the network sentence
  // when nothing at all has arrived for the limit. One stalled origin is the hedge's business;
  // this is for all of them at once.
  void watch_arrivals(std::uint64_t average_chunk) {
    const auto& tuning = request.tuning;
    const auto tick = std::min<Clock::duration>(
        std::clamp<Clock::duration>(tuning.no_data_limit / 8, std::chrono::milliseconds(10),
                                    std::chrono::seconds(1)),
        tuning.pace_tick);
    std::deque<std::pair<Clock::time_point, std::uint64_t>> samples{
        {started, progress.cdn.received.load()}};
    const std::stop_token phase_stop = stop.get_token();
    std::uint64_t seen = progress.cdn.received.load();
    auto since = Clock::now();
    while (true) {
      {
        std::unique_lock lock(idle_lock);
        if (idle.wait_for(lock, phase_stop, tick, [this] { return remaining.load() == 0; })) {
          break;
        }
      }
      if (phase_stop.stop_requested()) break;
      pace_fetches(samples, average_chunk);
      const auto now = progress.cdn.received.load();
      if (now != seen) {
        seen = now;
        since = Clock::now();
        progress.waiting_for_data.store(false);
        continue;
      }
      const auto quiet = Clock::now() - since;
      if (quiet >= tuning.quiet_notice) progress.waiting_for_data.store(true);
      if (quiet >= tuning.no_data_limit) {
        record_first_error(kNetworkFailure);
        break;
      }
    }
  }
};

// Runs the workers until all have ended; the first error, if any. The job's stop request stops
// the phase at once.
std::optional<std::string> fetch_chunks(FetchPhase& phase, const std::stop_token& job_stop) {
  const std::size_t count = phase.jobs.size();
  phase.started_at = std::make_unique<std::atomic<std::uint64_t>[]>(count);
  phase.done = std::make_unique<std::atomic<bool>[]>(count);
  phase.hedged = std::make_unique<std::atomic<bool>[]>(count);
  phase.last_block_at = std::make_unique<std::atomic<std::uint64_t>[]>(count);
  phase.credited = std::make_unique<std::atomic<std::uint64_t>[]>(count);
  phase.fetch_stop.assign(count, std::stop_source(std::nostopstate));
  phase.remaining.store(count);
  const std::stop_callback relay(job_stop, [&phase] { phase.stop.request_stop(); });
  const std::size_t workers = std::max<std::size_t>(phase.request.workers, 1);
  // A few fetches first (one per origin); the pace follows the link from the first measures.
  phase.progress.fetch_limit.store(std::min<std::size_t>(workers, kFirstFetches));
  std::uint64_t bytes = 0;
  for (const auto* job : phase.jobs) {
    bytes += static_cast<std::uint64_t>(
        std::max<std::int64_t>(phase.manifest.chunks[job->chunk_index].file_size, 0));
  }
  const std::uint64_t average_chunk = bytes / std::max<std::size_t>(count, 1);
  // Workers that could not start never run; with none at all the calling thread fetches.
  if (start_threads(phase.workers, workers, [&phase] { phase.worker(); }) == 0) {
    phase.progress.fetch_limit.store(1);
    phase.worker();
  } else {
    phase.watch_arrivals(average_chunk);
  }
  phase.workers.clear();
  phase.progress.waiting_for_data.store(false);
  std::lock_guard guard(phase.error_lock);
  return phase.first_error;
}

}  // namespace

std::optional<std::string> not_enough_space_message(std::uint64_t needed, std::uint64_t free) {
  const std::uint64_t required = needed + kSpaceMargin;
  if (free >= required) return std::nullopt;
  return "Not enough free disk space: " + gigabytes(required - free) +
         " GB more is needed on this drive (" + gigabytes(free) + " GB free, " +
         gigabytes(required) + " GB required).";
}

std::size_t max_chunk_body(const ManifestChunk& chunk) {
  return std::min(std::size_t{chunk.window_size} + 65536, kMaxChunkBody);
}

std::uint64_t space_still_needed(const GameManifest& manifest, const GameFolder& folder,
                                 std::span<const std::uint64_t> pending) {
  std::uint64_t needed = 0;
  for (const auto index : pending) {
    const auto& file = manifest.files[index];
    needed += file.size - allocated_length(folder, file);
  }
  return needed;
}

std::vector<ChunkJob> build_chunk_jobs(const GameManifest& manifest,
                                       std::span<const std::uint64_t> pending) {
  std::vector<ChunkJob> jobs;
  std::vector<std::size_t> job_of(manifest.chunks.size(), SIZE_MAX);
  for (const auto file_index : pending) {
    for (const auto& part : manifest.files[file_index].parts) {
      auto& slot = job_of[part.chunk_index];
      if (slot == SIZE_MAX) {
        slot = jobs.size();
        jobs.push_back({part.chunk_index, {}});
      }
      jobs[slot].writes.push_back({file_index, part.file_offset, part.offset_in_chunk, part.size});
    }
  }
  return jobs;
}

std::optional<std::vector<std::uint64_t>> verify_install_files(const GameManifest& manifest,
                                                               const GameFolder& folder,
                                                               std::span<const std::uint64_t> files,
                                                               DownloadProgress& progress,
                                                               std::stop_token stop) {
  progress.hash_done.store(0);
  std::vector<std::uint64_t> failing;
  std::vector<std::uint64_t> candidates;
  std::uint64_t total = 0;
  for (const auto index : files) {
    const auto& file = manifest.files[index];
    if (present_with_size(folder, file)) {
      candidates.push_back(index);
      total += file.size;
    } else {
      failing.push_back(index);
    }
  }
  progress.hash_total.store(total);

  std::atomic<std::size_t> next{0};
  std::atomic<bool> cancelled{false};
  std::mutex failing_lock;
  {
    std::vector<std::jthread> threads;
    const auto hash_worker = [&] {
      std::vector<std::uint8_t> buffer(kHashBlock);
      while (true) {
        const std::size_t at = next.fetch_add(1);
        if (at >= candidates.size()) return;
        const auto index = candidates[at];
        const auto& file = manifest.files[index];
        const auto before = folder.entry(file.name);
        bool was_cancelled = false;
        std::optional<Sha1> digest;
        if (auto fd = folder.open_read(file.name)) {
          digest = sha1_file_cancellable(*fd, buffer, progress, stop, was_cancelled);
        }
        if (was_cancelled) {
          cancelled.store(true);
          return;
        }
        if (!digest || *digest != file.sha1) {
          std::lock_guard guard(failing_lock);
          failing.push_back(index);
          continue;
        }
        const auto after = folder.entry(file.name);
        if (before && *before && after && *after && (*before)->stamp == (*after)->stamp) {
          std::lock_guard guard(progress.verified_lock);
          progress.verified.emplace_back(file.name, (*after)->stamp);
        }
      }
    };
    if (start_threads(threads, kHashThreads, hash_worker) == 0) hash_worker();
  }
  if (cancelled.load() || stop.stop_requested()) return std::nullopt;
  std::sort(failing.begin(), failing.end());
  progress.files_bad.store(failing.size());
  return failing;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> install_resume_progress(
    const GameManifest& manifest, const std::filesystem::path& game_folder,
    std::string_view expected_manifest_sha1) {
  auto folder = GameFolder::open(game_folder, false);
  if (!folder) return std::nullopt;
  const auto state = read_install_state(*folder, expected_manifest_sha1, manifest.files.size());
  if (!state) return std::nullopt;
  const auto jobs = build_chunk_jobs(manifest, state->pending);
  const auto done = read_chunks_done(*folder, manifest.chunks.size());
  std::uint64_t written = 0;
  std::uint64_t total = 0;
  for (const auto& job : jobs) {
    const auto size = static_cast<std::uint64_t>(manifest.chunks[job.chunk_index].file_size);
    total += size;
    if (done[job.chunk_index]) written += size;
  }
  return std::pair{written, total};
}

std::expected<std::optional<std::vector<std::uint8_t>>, std::string> download_chunk(
    HttpSession& session, std::span<const std::string> bases, const GameManifest& manifest,
    const ManifestChunk& chunk, CdnStats& stats, std::stop_token stop, const DownloadTuning& tuning,
    const ChunkBytesSeen& seen) {
  const std::size_t n = bases.size();
  if (n == 0) return std::unexpected(std::string(kNetworkFailure));
  const std::string path = chunk_relative_path(manifest, chunk);
  const std::size_t start = next_start_origin(stats, n);
  const std::size_t limit = max_chunk_body(chunk);
  std::vector<std::uint8_t>& body = session.body_buffer();
  // The buffer never grows past what this chunk may take: a larger one left by an earlier
  // chunk is given back, and no answer, however long, makes it grow.
  if (body.capacity() > limit) std::vector<std::uint8_t>().swap(body);
  body.reserve(limit);
  const HttpSession::StopCheck should_stop = [&stop] { return stop.stop_requested(); };
  for (std::size_t j = 0; j < kAttempts; ++j) {
    if (should_stop()) return std::nullopt;
    const std::size_t c = (start + j) % n;
    const std::string url = bases[c] + "/" + path;
    const auto began = Clock::now();
    body.clear();
    bool too_large = false;
    bool stopped = false;
    const HttpSession::BodySink sink = [&](std::span<const char> block) {
      if (should_stop()) {
        stopped = true;
        return false;
      }
      stats.received.fetch_add(block.size());
      if (body.size() + block.size() > limit) {
        too_large = true;
        return false;
      }
      body.insert(body.end(), reinterpret_cast<const std::uint8_t*>(block.data()),
                  reinterpret_cast<const std::uint8_t*>(block.data()) + block.size());
      if (seen) seen(body.size());
      return true;
    };
    const auto got = session.get(url, sink, should_stop);
    if (stopped || (got && *got == HttpSession::End::stopped && !too_large)) {
      return std::nullopt;
    }
    if (got && !too_large) {
      auto data = decode_game_chunk(body, chunk);
      if (data) {
        const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
        record_origin_success(stats, c, n, body.size(), seconds);
        return std::optional<std::vector<std::uint8_t>>(std::move(*data));
      }
    }
    record_origin_failure(stats, c, n);
    if (!core::wait_unless_stopped(backoff_delay(j, n, tuning.backoff_base), stop)) {
      return std::nullopt;
    }
  }
  return std::unexpected(std::string(kNetworkFailure));
}

core::JobOutcome<void> download_game(const GameManifest& manifest, const DownloadRequest& request,
                                     DownloadProgress& progress, std::stop_token stop) {
  using core::Completion;
  if (has_duplicate_file_name(manifest)) return std::unexpected(std::string(kManifestCorrupt));
  auto opened = GameFolder::open(request.game_folder, true);
  if (!opened) return std::unexpected(install_io_error_message(opened.error()));
  const GameFolder& folder = *opened;
  // A link standing where ".installer" belongs is replaced, never followed.
  if (auto made = folder.make_folders(kInstallerFolder, true); !made) {
    return std::unexpected(install_io_error_message(made.error()));
  }
  // Held until the work ends: a second installer on this folder is turned away.
  const auto lock = folder.lock_file(kInstallLockFile);
  if (!lock) {
    if (lock.error().code == EWOULDBLOCK) return std::unexpected(std::string(kFolderBusy));
    return std::unexpected(install_io_error_message(lock.error()));
  }
  const ChunksDoneLog::Flush flush = [&folder, &request]() -> std::expected<void, std::string> {
    auto flushed = request.flush ? request.flush(folder) : folder.sync();
    if (!flushed) return std::unexpected(install_io_error_message(flushed.error()));
    return {};
  };

  std::vector<std::uint64_t> requested;
  if (request.files) {
    for (const auto index : *request.files) {
      if (index < manifest.files.size()) requested.push_back(index);
    }
  } else {
    requested.resize(manifest.files.size());
    for (std::size_t i = 0; i < requested.size(); ++i) requested[i] = i;
  }

  std::optional<ResumeState> state;
  if (!request.verify_first) {
    state = read_install_state(folder, request.manifest_sha1, manifest.files.size());
  }
  if (!state) {
    progress.phase.store(InstallPhase::checking);
    auto failing = verify_install_files(manifest, folder, requested, progress, stop);
    if (!failing) return Completion::stopped;
    state = ResumeState{request.manifest_sha1, std::move(*failing), 0};
    if (auto started = start_round(folder, *state); !started) {
      return std::unexpected(started.error());
    }
  }

  while (true) {
    progress.round.store(state->round);
    if (state->pending.empty()) break;

    const auto needed = space_still_needed(manifest, folder, state->pending);
    if (needed > 0) {
      if (const auto free = platform::free_disk_bytes(request.game_folder)) {
        if (auto message = not_enough_space_message(needed, *free)) {
          return std::unexpected(std::move(*message));
        }
      }
    }

    progress.phase.store(InstallPhase::allocating);
    auto allocated = allocate_files(manifest, folder, state->pending, stop);
    if (!allocated) return std::unexpected(allocated.error());
    if (*allocated) return Completion::stopped;

    progress.phase.store(InstallPhase::downloading);
    const auto jobs = build_chunk_jobs(manifest, state->pending);
    const auto done = read_chunks_done(folder, manifest.chunks.size());
    std::vector<const ChunkJob*> to_fetch;
    std::uint64_t total = 0;
    std::uint64_t already = 0;
    for (const auto& job : jobs) {
      const auto size = static_cast<std::uint64_t>(
          std::max<std::int64_t>(manifest.chunks[job.chunk_index].file_size, 0));
      total += size;
      if (done[job.chunk_index]) {
        already += size;
      } else {
        to_fetch.push_back(&job);
      }
    }
    progress.download_total.store(total);
    progress.download_done.store(already);
    progress.chunks_total.store(jobs.size());
    progress.chunks_done.store(jobs.size() - to_fetch.size());

    if (!to_fetch.empty()) {
      auto log = ChunksDoneLog::open(folder, flush, request.tuning.durable_batch_bytes);
      if (!log) return std::unexpected(log.error());
      auto client =
          build_download_client(request.workers, request.extra_ca_pem, request.tuning.stall_limit);
      if (!client) return std::unexpected(client.error());
      FetchPhase phase{manifest, folder, request, progress, **client, *log, std::move(to_fetch)};
      auto error = fetch_chunks(phase, stop);
      // What was written is on disk and recorded before anything else happens: a resume
      // trusts it, the verification reads it and the verified stamps describe it.
      if (auto recorded = log->flush(); !recorded && !error) error = std::move(recorded.error());
      if (error) return std::unexpected(std::move(*error));
      if (stop.stop_requested()) return Completion::stopped;
    }

    progress.phase.store(InstallPhase::verifying);
    auto failing = verify_install_files(manifest, folder, state->pending, progress, stop);
    if (!failing) return Completion::stopped;
    if (failing->empty()) break;
    if (state->round >= kLastRepairRound) {
      return std::unexpected(std::to_string(failing->size()) + kStillFailingSuffix);
    }
    state = ResumeState{request.manifest_sha1, std::move(*failing), state->round + 1};
    if (auto started = start_round(folder, *state); !started) {
      return std::unexpected(started.error());
    }
  }

  progress.phase.store(InstallPhase::finishing);
  (void)folder.remove_tree(kInstallerFolder);
  return Completion::finished;
}

}  // namespace ql::install
