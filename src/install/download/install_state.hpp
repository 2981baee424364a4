// The resume files of an install in the game folder's ".installer" folder: state.json (which
// files are pending, in which round) and chunks.done (which chunks were written completely).
#pragma once

#include <cstdint>
#include <expected>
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

struct InstallState {
  std::string manifest_sha1;
  std::vector<std::uint64_t> pending;  // file indices still to install in this round
  std::uint32_t round = 0;             // 0 for the first pass, 1 to 3 for repair rounds
  bool operator==(const InstallState&) const = default;
};

// The state when the text is a valid state for the expected manifest whose pending indices
// all name one of its `file_count` files; nothing otherwise.
std::optional<InstallState> parse_install_state(std::string_view text,
                                                std::string_view expected_manifest_sha1,
                                                std::size_t file_count);
// Compact JSON, keys in the order manifest_sha1, pending, round.
std::string serialize_install_state(const InstallState& state);

std::optional<InstallState> read_install_state(const GameFolder& folder,
                                               std::string_view expected_manifest_sha1,
                                               std::size_t file_count);
// Writes state.json.tmp and renames it over state.json.
std::expected<void, std::string> write_install_state(const GameFolder& folder,
                                                     const InstallState& state);

// Every complete little-endian u32 below the chunk count, in file order (duplicates kept).
std::vector<std::uint32_t> parse_chunks_done(std::span<const unsigned char> bytes,
                                             std::size_t chunk_count);
// The chunk indices listed in chunks.done as a flag per chunk (absent or unreadable: none).
std::vector<bool> read_chunks_done(const GameFolder& folder, std::size_t chunk_count);
std::expected<void, std::string> reset_chunks_done(const GameFolder& folder);

// chunks.done opened for appending; one 4-byte record per written chunk, under a lock.
class ChunksDoneLog {
 public:
  static std::expected<ChunksDoneLog, std::string> open(const GameFolder& folder);
  std::expected<void, std::string> append(std::uint32_t chunk_index);

 private:
  explicit ChunksDoneLog(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
  std::unique_ptr<std::mutex> lock_ = std::make_unique<std::mutex>();
};

}  // namespace ql::install
