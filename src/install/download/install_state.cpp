/*
 * Reads and writes the two files that let an interrupted install resume: a JSON state that is
 * rejected whole on the first doubtful member, and an append-only log of finished chunks that is
 * read leniently. A state is checked against the manifest in use, so its indices can be used
 * directly on that manifest's file list. The log turns each chunk index into four bytes, and a
 * record is written after the flush callback has succeeded for the chunk's data. Threads share one
 * log through two mutexes, one for the waiting indices and one that keeps whole flushes in order.
 */
#include "install/download/install_state.hpp"

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>

#include "core/ascii_case.hpp"
#include "core/strict_json.hpp"
#include "platform/file.hpp"

namespace ql::install {

namespace {

// Folds a failed open and a failed read into the same empty result, so callers cannot tell an
// absent file from an unreadable one.
std::optional<std::string> read_small_file(const GameFolder& folder, std::string_view name,
                                           std::size_t limit) {
  auto fd = folder.open_read(name);
  if (!fd) return std::nullopt;
  auto text = fd->read_to_end(limit);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// A state file is small; anything far larger is not one of ours.
constexpr std::size_t kStateFileLimit = 64 * 1024 * 1024;

}  // namespace

std::optional<ResumeState> parse_install_state(std::string_view text,
                                               std::string_view expected_manifest_sha1,
                                               std::size_t file_count) {
  // Each of the three members must appear exactly once: a repeated one is poisoned and so
  // none of the expected types.
  auto document = core::parse_strict_json(text, core::RepeatedMember::poisoned);
  if (!document || !document->value.is_object()) return std::nullopt;
  const nlohmann::json& doc = document->value;
  // A null value stands in for a missing member and fails each type test below, so absence needs
  // no branch of its own. It is static because the lambda returns a reference to it.
  static const nlohmann::json absent;
  const auto member = [&doc](std::string_view name) -> const nlohmann::json& {
    const auto it = doc.find(name);
    return it == doc.end() ? absent : *it;
  };
  const auto& sha1 = member("manifest_sha1");
  const auto& pending = member("pending");
  const auto& round = member("round");
  // A JSON integer without a minus sign counts as unsigned here; -1 and 1.0 do not and reject the
  // state.
  if (!sha1.is_string() || !pending.is_array() || !round.is_number_unsigned()) return std::nullopt;
  ResumeState state;
  state.manifest_sha1 = sha1.get<std::string>();
  // The length test keeps two equally short or empty strings from passing as a match; 40 is a
  // SHA-1 in hexadecimal.
  if (state.manifest_sha1.size() != 40 ||
      !core::equal_ignoring_ascii_case(state.manifest_sha1, expected_manifest_sha1)) {
    return std::nullopt;
  }
  const auto round_value = round.get<std::uint64_t>();
  // Checked before the narrowing cast, which would turn 4294967296 into round 0.
  if (round_value > 0xFFFFFFFFu) return std::nullopt;
  state.round = static_cast<std::uint32_t>(round_value);
  state.pending.reserve(pending.size());
  // One bad index discards the whole state: with a file_count of 3, [0, 2] passes and [0, 3] does
  // not. An empty list is valid, and duplicates are kept.
  for (const auto& index : pending) {
    if (!index.is_number_unsigned()) return std::nullopt;
    const auto value = index.get<std::uint64_t>();
    // An index past the manifest's files would make the install read out of its lists.
    if (value >= file_count) return std::nullopt;
    state.pending.push_back(value);
  }
  return state;
}

std::string serialize_install_state(const ResumeState& state) {
  nlohmann::ordered_json doc;
  doc["manifest_sha1"] = state.manifest_sha1;
  doc["pending"] = state.pending;
  doc["round"] = state.round;
  // Without an indent argument the result is a single line such as
  // {"manifest_sha1":"...","pending":[0,2],"round":1}.
  return doc.dump();
}

std::optional<ResumeState> read_install_state(const GameFolder& folder,
                                              std::string_view expected_manifest_sha1,
                                              std::size_t file_count) {
  const auto text = read_small_file(folder, kStateFile, kStateFileLimit);
  if (!text) return std::nullopt;
  return parse_install_state(*text, expected_manifest_sha1, file_count);
}

std::expected<void, std::string> write_install_state(const GameFolder& folder,
                                                     const ResumeState& state) {
  const auto text = serialize_install_state(state);
  if (auto written = folder.replace_file(kStateFile, text, ".tmp"); !written) {
    return std::unexpected(install_io_error_message(written.error()));
  }
  return {};
}

std::vector<std::uint32_t> parse_chunks_done(std::span<const unsigned char> bytes,
                                             std::size_t chunk_count) {
  std::vector<std::uint32_t> indices;
  indices.reserve(bytes.size() / 4);
  // Stops before a trailing piece of one to three bytes, such as a record cut short by a crash.
  for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4) {
    // The bytes 2C 01 00 00 give 0x12C, or 300. Each byte is widened first, because shifting a
    // promoted int left by 24 could reach its sign bit.
    const std::uint32_t value = static_cast<std::uint32_t>(bytes[at]) |
                                static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
                                static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
                                static_cast<std::uint32_t>(bytes[at + 3]) << 24;
    // read_chunks_done uses these values as unchecked vector indices, so this bound must stay.
    if (value < chunk_count) indices.push_back(value);
  }
  return indices;
}

std::vector<bool> read_chunks_done(const GameFolder& folder, std::size_t chunk_count) {
  std::vector<bool> done(chunk_count, false);
  auto fd = folder.open_read(kChunksDoneFile);
  if (!fd) return done;
  // Read in blocks so that a large file never needs more than one block of memory.
  unsigned char buffer[65536];
  // Bytes of a record split between two reads. After a read of 10 bytes, 8 are parsed and 2 move
  // to the front, where the next read continues behind them. At most 3 are carried, so there is
  // room to read.
  std::size_t carried = 0;
  while (true) {
    const auto n = fd->read_some(buffer + carried, sizeof buffer - carried);
    // A read error also drops the flags gathered so far, so no chunk counts as done.
    if (!n) return std::vector<bool>(chunk_count, false);
    if (*n == 0) break;
    const std::size_t filled = carried + *n;
    const std::size_t whole = filled - filled % 4;
    for (const auto index : parse_chunks_done({buffer, whole}, chunk_count)) done[index] = true;
    carried = filled - whole;
    std::copy(buffer + whole, buffer + filled, buffer);
  }
  return done;
}

std::expected<void, std::string> reset_chunks_done(const GameFolder& folder) {
  auto fd = folder.open_write(kChunksDoneFile, true, true);
  if (!fd) return std::unexpected(install_io_error_message(fd.error()));
  // Records of the last round must not outlive a crash beside the next round's state.
  if (auto synced = fd->flush(); !synced) {
    return std::unexpected(install_io_error_message(synced.error()));
  }
  return {};
}

std::expected<ChunksDoneLog, std::string> ChunksDoneLog::open(const GameFolder& folder, Flush flush,
                                                              std::uint64_t batch_bytes) {
  // Appends go to the end even when the file was grown meanwhile.
  auto fd = folder.open_append(kChunksDoneFile);
  if (!fd) return std::unexpected(install_io_error_message(fd.error()));
  return ChunksDoneLog(std::move(*fd), std::move(flush), batch_bytes);
}

std::expected<void, std::string> ChunksDoneLog::append(std::uint32_t chunk_index,
                                                       std::uint64_t bytes) {
  bool due = false;
  {
    std::lock_guard guard(shared_->lock);
    shared_->waiting.push_back(chunk_index);
    shared_->waiting_bytes += bytes;
    // Decided under the lock but acted on after its release, since flush() takes the same
    // non-recursive mutex. With a batch of 8 MiB and chunks of 1 MiB, the eighth append flushes. A
    // second thread that also finds the batch due may meet an empty list, which flush() accepts.
    due = shared_->waiting_bytes >= batch_bytes_;
  }
  if (!due) return {};
  return flush();
}

std::expected<void, std::string> ChunksDoneLog::flush() {
  // Taken before the inner lock and held to the end. The inner lock covers just the swap, so other
  // threads can keep appending during the slow disk work.
  std::lock_guard in_order(shared_->flush_lock);
  std::vector<std::uint32_t> batch;
  {
    // Every chunk taken here was written before it was appended, so the flush below covers it.
    std::lock_guard guard(shared_->lock);
    batch.swap(shared_->waiting);
    shared_->waiting_bytes = 0;
  }
  if (batch.empty()) return {};
  // Must come before the records are written: a record on disk ahead of its data would make a
  // resume skip a chunk that is not there. On failure the batch has already left the waiting list,
  // and its chunks stay unrecorded.
  if (auto flushed = flush_(); !flushed) return flushed;
  std::string records;
  records.reserve(batch.size() * 4);
  for (const auto index : batch) {
    // Lowest byte first, the inverse of parse_chunks_done: 300 becomes 2C 01 00 00.
    for (int shift = 0; shift < 32; shift += 8) {
      records.push_back(static_cast<char>(static_cast<unsigned char>(index >> shift)));
    }
  }
  if (auto written = file_.write_all(records); !written) {
    return std::unexpected(install_io_error_message(written.error()));
  }
  return {};
}

}  // namespace ql::install
