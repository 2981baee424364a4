// A read position over a byte slice of a game manifest or chunk file. Every read checks that
// its bytes are there before it moves, with overflow-checked arithmetic, and otherwise answers
// "The game manifest is truncated.".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace ql::install {

using Sha1 = std::array<std::uint8_t, 20>;

// A chunk GUID: four u32 as stored. Equality is the equality of the 16 stored bytes.
struct Guid {
  std::array<std::uint32_t, 4> parts{};
  bool operator==(const Guid&) const = default;
};

struct GuidHash {
  std::size_t operator()(const Guid& g) const noexcept {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (auto p : g.parts) h = (h ^ p) * 0x100000001b3ULL;
    return static_cast<std::size_t>(h);
  }
};

template <class T>
using ManifestResult = std::expected<T, std::string>;

inline constexpr char kManifestTruncated[] = "The game manifest is truncated.";
inline constexpr char kManifestCorrupt[] = "The game manifest is corrupt.";
inline constexpr char kBadString[] = "Bad string.";

class ManifestCursor {
 public:
  explicit ManifestCursor(std::span<const std::uint8_t> data) : data_(data) {}

  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return data_.size() - pos_; }
  std::size_t size() const { return data_.size(); }

  [[nodiscard]] ManifestResult<std::uint8_t> read_u8();
  [[nodiscard]] ManifestResult<std::uint32_t> read_u32();
  [[nodiscard]] ManifestResult<std::int32_t> read_i32();
  [[nodiscard]] ManifestResult<std::uint64_t> read_u64();
  [[nodiscard]] ManifestResult<std::int64_t> read_i64();
  [[nodiscard]] ManifestResult<Sha1> read_sha1();
  [[nodiscard]] ManifestResult<Guid> read_guid();
  // Any offset up to and including the length is accepted.
  [[nodiscard]] ManifestResult<void> seek_to(std::uint64_t offset);
  [[nodiscard]] ManifestResult<std::span<const std::uint8_t>> take_bytes(std::uint64_t n);
  // A u32 count whose elements need at least min_element_size bytes each of what is left;
  // a count the remaining bytes cannot hold is "The game manifest is corrupt.".
  [[nodiscard]] ManifestResult<std::uint32_t> read_count(std::uint32_t min_element_size);
  // The manifest's length-prefixed string (UTF-8 when the length is positive, UTF-16 when it
  // is negative), answered as UTF-8.
  [[nodiscard]] ManifestResult<std::string> read_fstring();

 private:
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

// SHA-1 of a byte slice.
Sha1 sha1_digest(std::span<const std::uint8_t> bytes);

}  // namespace ql::install
