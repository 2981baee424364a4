// The resume files of an install in the game folder's ".installer" folder: state.json (which
// files are pending, in which round) and chunks.done (which chunks were written completely).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "install/download/game_folder.hpp"
#include "install/epic_manifest.hpp"

namespace ql::install {

inline constexpr std::string_view kStateFile = ".installer/state.json";
inline constexpr std::string_view kChunksDoneFile = ".installer/chunks.done";

// The resume state of state.json (named apart from the process-wide install::InstallState).
struct ResumeState {
  std::string manifest_sha1;
  std::vector<std::uint64_t> pending;  // file indices still to install in this round
  std::uint32_t round = 0;             // 0 for the first pass, 1 to 3 for repair rounds
  bool operator==(const ResumeState&) const = default;
};

// The state when the text is a valid state for the expected manifest whose pending indices
// all name one of its `file_count` files; nothing otherwise.
std::optional<ResumeState> parse_install_state(std::string_view text,
                                               std::string_view expected_manifest_sha1,
                                               std::size_t file_count);
// Compact JSON, keys in the order manifest_sha1, pending, round.
std::string serialize_install_state(const ResumeState& state);

std::optional<ResumeState> read_install_state(const GameFolder& folder,
                                              std::string_view expected_manifest_sha1,
                                              std::size_t file_count);
// Writes state.json.tmp and renames it over state.json.
[[nodiscard]] std::expected<void, std::string> write_install_state(const GameFolder& folder,
                                                                   const ResumeState& state);

// Every complete little-endian u32 below the chunk count, in file order (duplicates kept).
std::vector<std::uint32_t> parse_chunks_done(std::span<const unsigned char> bytes,
                                             std::size_t chunk_count);
// The chunk indices listed in chunks.done as a flag per chunk (absent or unreadable: none).
std::vector<bool> read_chunks_done(const GameFolder& folder, std::size_t chunk_count);
// Empties chunks.done, on disk before it answers.
[[nodiscard]] std::expected<void, std::string> reset_chunks_done(const GameFolder& folder);

// chunks.done opened for appending; one 4-byte record per written chunk. A chunk is recorded
// only once its bytes are on disk: records wait in memory until the flush (which writes every
// change so far to disk) has run, at the latest when `batch_bytes` of chunks wait or at
// flush(). A chunk whose record is lost with a crash is simply fetched again.
class ChunksDoneLog {
 public:
  using Flush = std::function<std::expected<void, std::string>()>;
  [[nodiscard]] static std::expected<ChunksDoneLog, std::string> open(const GameFolder& folder,
                                                                      Flush flush,
                                                                      std::uint64_t batch_bytes);
  // A chunk of `bytes` bytes whose writes have all returned. Thread-safe.
  [[nodiscard]] std::expected<void, std::string> append(std::uint32_t chunk_index,
                                                        std::uint64_t bytes);
  // Makes the writes so far durable, then records the chunks that waited for it. Thread-safe.
  [[nodiscard]] std::expected<void, std::string> flush();

 private:
  struct Shared {
    std::mutex lock;  // the waiting records
    std::vector<std::uint32_t> waiting;
    std::uint64_t waiting_bytes = 0;
    std::mutex flush_lock;  // one flush at a time, in order
  };
  ChunksDoneLog(platform::File file, Flush flush, std::uint64_t batch_bytes)
      : file_(std::move(file)), flush_(std::move(flush)), batch_bytes_(batch_bytes) {}
  platform::File file_;
  Flush flush_;
  std::uint64_t batch_bytes_;
  std::unique_ptr<Shared> shared_ = std::make_unique<Shared>();
};

}  // namespace ql::install
