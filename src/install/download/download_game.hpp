// The chunked game download: finds the files that are missing or wrong, pre-sizes them,
// fetches the chunks they are cut from on parallel workers from the four origins, writes each
// chunk's stretches into place, verifies by SHA-1 and repeats at most three repair rounds.
// Progress survives a pause, a crash or a restart through state.json and chunks.done.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "core/job.hpp"
#include "install/download/cdn_choice.hpp"
#include "install/download/download_client.hpp"
#include "install/download/game_folder.hpp"
#include "install/epic_manifest.hpp"

namespace ql::install {

enum class InstallPhase : std::uint8_t {
  preparing = 0,
  checking = 1,
  allocating = 2,
  downloading = 3,
  verifying = 4,
  finishing = 5,
};

// The progress of an install or repair job: the download and its workers write these counters,
// the job's progress snapshot reads them.
struct DownloadProgress {
  // Bytes of chunk files (manifest file sizes). A chunk in flight counts the bytes it has
  // received so far (never more than its size, never less later), so a slow link shows progress
  // before its first chunk is complete.
  std::atomic<std::uint64_t> download_done{0};
  std::atomic<std::uint64_t> download_total{0};
  // Chunk bytes received during this job and counted in download_done; only grows.
  std::atomic<std::uint64_t> fetched_bytes{0};
  // Fetches of fresh chunks allowed at once (it follows the link's speed while downloading).
  std::atomic<std::uint64_t> fetch_limit{0};
  std::atomic<std::uint64_t> hash_done{0};
  std::atomic<std::uint64_t> hash_total{0};
  std::atomic<std::uint64_t> chunks_done{0};
  std::atomic<std::uint64_t> chunks_total{0};
  std::atomic<std::uint64_t> files_bad{0};
  std::atomic<std::uint64_t> round{0};
  std::atomic<InstallPhase> phase{InstallPhase::preparing};
  // Raised while chunks are being fetched and nothing has arrived from any origin for a while.
  std::atomic<bool> waiting_for_data{false};
  CdnStats cdn;

  // Files that verified good and did not change while being hashed: (manifest name, stamp).
  std::mutex verified_lock;
  std::vector<std::pair<std::string, FileStamp>> verified;
};

// Waits the download uses; the defaults are the launcher's, tests shorten them.
struct DownloadTuning {
  std::chrono::milliseconds backoff_base{250};  // first wait after a failed attempt
  // A fetch that has received nothing for this long is raced by a second one. A fetch that keeps
  // receiving is never raced: on a slow link that would only split the link further.
  std::chrono::milliseconds hedge_after{6000};
  // A transfer that receives nothing for this long fails and moves to the next origin.
  std::chrono::milliseconds stall_limit{kDownloadStallLimit};
  // The number of fetches at once follows what the link carries: as many as let an average chunk
  // arrive in about this time at the measured speed, between 2 and the workers. Measured every
  // `pace_tick` over the last `pace_window`.
  std::chrono::milliseconds fetch_time_goal{4000};
  std::chrono::milliseconds pace_tick{250};
  std::chrono::milliseconds pace_window{2000};
  // Nothing arriving from any origin for this long raises `waiting_for_data`...
  std::chrono::milliseconds quiet_notice{5000};
  // ... and for this long ends the download with the network sentence (its state kept).
  std::chrono::milliseconds no_data_limit{180'000};
  // Written chunks are made durable and recorded at the latest once this many bytes wait.
  std::uint64_t durable_batch_bytes = std::uint64_t{256} << 20;
};

// Writes every change in the game folder so far to disk; GameFolder::sync by default.
using FlushGameFolder = std::function<OsResult(const GameFolder&)>;

struct DownloadRequest {
  std::filesystem::path game_folder;
  std::vector<std::string> cdn_base_urls;           // cdn_base_urls(), in origin order
  std::optional<std::vector<std::uint64_t>> files;  // file indices; none: every file
  std::size_t workers = 64;                         // 0 is taken as 1
  bool verify_first = false;                        // ignore saved state, check first
  std::string manifest_sha1;                        // the expected manifest digest
  std::string extra_ca_pem;                         // config::CdnSettings::extra_ca_pem
  DownloadTuning tuning;
  FlushGameFolder flush;  // none: GameFolder::sync
};

inline constexpr char kNetworkFailure[] =
    "The game download servers could not be reached. Check your internet connection and resume "
    "the installation.";
inline constexpr char kFolderBusy[] =
    "Another launcher is installing or repairing the game in this folder. Wait for it to finish "
    "and try again.";
inline constexpr char kStillFailingSuffix[] =
    " game files still fail verification after repair. Check the disk and try again.";

// The largest chunk body accepted: the largest window stored as it is, plus room for its
// header.
inline constexpr std::size_t kMaxChunkBody = (std::size_t{16} << 20) + 65536;
// The largest body accepted for one chunk: its window stored as it is plus header room.
std::size_t max_chunk_body(const ManifestChunk& chunk);

// The lock file that keeps a second installer out of the game folder while one runs.
inline constexpr std::string_view kInstallLockFile = ".installer/lock";

// finished: everything installed and verified (".installer" removed); stopped: the stop token
// ended the work early (state kept for a resume); a message on failure. The work of an install
// or repair job (core::Job<..., DownloadProgress>).
[[nodiscard]] core::JobOutcome<void> download_game(const GameManifest& manifest,
                                                   const DownloadRequest& request,
                                                   DownloadProgress& progress,
                                                   std::stop_token stop);

// "Not enough free disk space: ..." for `needed` bytes still to write with `free` bytes free;
// none when the free bytes cover what is needed plus 1 GiB of headroom.
std::optional<std::string> not_enough_space_message(std::uint64_t needed, std::uint64_t free);

// Bytes of disk the pending files still need: their sizes less the blocks already allocated
// to them (a sparse file counts only what it holds).
std::uint64_t space_still_needed(const GameManifest& manifest, const GameFolder& folder,
                                 std::span<const std::uint64_t> pending);

// One write of a chunk job: a stretch of a pending file cut from the chunk's data.
struct ChunkWrite {
  std::uint64_t file_index = 0;
  std::uint64_t file_offset = 0;
  std::uint32_t offset_in_chunk = 0;
  std::uint32_t size = 0;
};

struct ChunkJob {
  std::uint32_t chunk_index = 0;
  std::vector<ChunkWrite> writes;
};

// One job per chunk named by the pending files, in the order the chunks are first met.
std::vector<ChunkJob> build_chunk_jobs(const GameManifest& manifest,
                                       std::span<const std::uint64_t> pending);

// The failing files among `files`, ascending; none when the stop token ended the check.
std::optional<std::vector<std::uint64_t>> verify_install_files(const GameManifest& manifest,
                                                               const GameFolder& folder,
                                                               std::span<const std::uint64_t> files,
                                                               DownloadProgress& progress,
                                                               std::stop_token stop);

// (bytes of chunks already written, bytes of all chunks) of the saved round; none without a
// valid saved state.
std::optional<std::pair<std::uint64_t, std::uint64_t>> install_resume_progress(
    const GameManifest& manifest, const std::filesystem::path& game_folder,
    std::string_view expected_manifest_sha1);

// Told the body bytes the current attempt has received so far, after each block.
using ChunkBytesSeen = std::function<void(std::uint64_t)>;

// Fetches one chunk, choosing the origin by the statistics and moving to the next origin
// after each failed attempt. A stop request ends a back-off wait at once and a transfer at its
// next look (about once a second while it waits). The data (exactly the window); nothing when
// the stop token stopped it; the network message after 24 failed attempts.
[[nodiscard]] std::expected<std::optional<std::vector<std::uint8_t>>, std::string> download_chunk(
    HttpSession& session, std::span<const std::string> bases, const GameManifest& manifest,
    const ManifestChunk& chunk, CdnStats& stats, std::stop_token stop,
    const DownloadTuning& tuning = {}, const ChunkBytesSeen& seen = {});

}  // namespace ql::install
