/*
 * Reads the binary manifest's basic values from a byte span, moving one position forward. Each
 * read checks the remaining bytes before touching them and returns an error instead of reading
 * past the end. The composite reads, read_count and read_fstring, build on the simple ones, so
 * when they fail the position may already be past their length field.
 */
#include "install/manifest_cursor.hpp"

#include <openssl/evp.h>

#include <cstring>
#include <limits>
#include <stdexcept>

#include "core/utf8.hpp"

namespace ql::install {
namespace {

std::unexpected<std::string> truncated() {
  return std::unexpected(std::string(kManifestTruncated));
}

// Assembles the value byte by byte, lowest first, so neither alignment nor the host's byte order
// matters: bytes 34 12 give 0x1234.
template <class T>
T load_le(const std::uint8_t* p) {
  std::make_unsigned_t<T> v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    v |=
        static_cast<std::make_unsigned_t<T>>(static_cast<std::make_unsigned_t<T>>(p[i]) << (8 * i));
  }
  return static_cast<T>(v);
}

}  // namespace

ManifestResult<std::uint8_t> ManifestCursor::read_u8() {
  if (remaining() < 1) return truncated();
  return data_[pos_++];
}

ManifestResult<std::uint32_t> ManifestCursor::read_u32() {
  if (remaining() < 4) return truncated();
  auto v = load_le<std::uint32_t>(data_.data() + pos_);
  pos_ += 4;
  return v;
}

ManifestResult<std::int32_t> ManifestCursor::read_i32() {
  auto v = read_u32();
  if (!v) return std::unexpected(v.error());
  return static_cast<std::int32_t>(*v);
}

ManifestResult<std::uint64_t> ManifestCursor::read_u64() {
  if (remaining() < 8) return truncated();
  auto v = load_le<std::uint64_t>(data_.data() + pos_);
  pos_ += 8;
  return v;
}

ManifestResult<std::int64_t> ManifestCursor::read_i64() {
  auto v = read_u64();
  if (!v) return std::unexpected(v.error());
  return static_cast<std::int64_t>(*v);
}

ManifestResult<Sha1> ManifestCursor::read_sha1() {
  // The check uses 20 and the copy uses s.size(), so the two must stay equal.
  if (remaining() < 20) return truncated();
  Sha1 s;
  std::memcpy(s.data(), data_.data() + pos_, s.size());
  pos_ += s.size();
  return s;
}

ManifestResult<Guid> ManifestCursor::read_guid() {
  if (remaining() < 16) return truncated();
  Guid g;
  // A GUID is four little-endian 32-bit words, not 16 bytes to copy as they stand.
  for (std::size_t i = 0; i < 4; ++i)
    g.parts[i] = load_le<std::uint32_t>(data_.data() + pos_ + 4 * i);
  pos_ += 16;
  return g;
}

ManifestResult<void> ManifestCursor::seek_to(std::uint64_t offset) {
  // An offset equal to the size is allowed and leaves nothing to read. The test comes before the
  // narrowing to size_t, which could otherwise cut a large offset.
  if (offset > data_.size()) return truncated();
  pos_ = static_cast<std::size_t>(offset);
  return {};
}

ManifestResult<std::span<const std::uint8_t>> ManifestCursor::take_bytes(std::uint64_t n) {
  // Comparing with remaining() avoids the sum pos_ + n, which could overflow. The result is a view
  // into the cursor's data, not a copy.
  if (n > remaining()) return truncated();
  auto s = data_.subspan(pos_, static_cast<std::size_t>(n));
  pos_ += static_cast<std::size_t>(n);
  return s;
}

ManifestResult<std::uint32_t> ManifestCursor::read_count(std::uint32_t min_element_size) {
  auto count = read_u32();
  if (!count) return count;
  // Both factors fit in 32 bits, so the product fits in 64.
  const std::uint64_t needed = std::uint64_t{*count} * min_element_size;
  // Stops an impossible count before a caller sizes anything by it: 1000 elements of at least 4
  // bytes are refused when 3999 bytes remain.
  if (needed > remaining()) return std::unexpected(std::string(kManifestCorrupt));
  return count;
}

ManifestResult<std::string> ManifestCursor::read_fstring() {
  auto len = read_i32();
  if (!len) return std::unexpected(len.error());
  if (*len == 0) return std::string();
  // A positive length counts bytes and a negative one UTF-16 units, both including the terminator:
  // 6 covers "hello" and its zero.
  if (*len > 0) {
    auto bytes = take_bytes(static_cast<std::uint64_t>(*len));
    if (!bytes) return std::unexpected(bytes.error());
    auto b = *bytes;
    if (!b.empty() && b.back() == 0) b = b.first(b.size() - 1);
    return core::utf8_lossy({reinterpret_cast<const char*>(b.data()), b.size()});
  }
  // Widened before negating, because the lowest 32-bit value has no positive counterpart in 32
  // bits.
  const std::uint64_t units = static_cast<std::uint64_t>(-static_cast<std::int64_t>(*len));
  auto bytes = take_bytes(units * 2);
  if (!bytes) return std::unexpected(bytes.error());
  std::size_t n = static_cast<std::size_t>(units);
  auto unit = [&](std::size_t i) { return load_le<std::uint16_t>(bytes->data() + 2 * i); };
  if (n > 0 && unit(n - 1) == 0) --n;
  std::string out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const char32_t u = unit(i);
    // A high surrogate needs a low one after it: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
    // 0x1F600. Unpaired halves are an error.
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= n) return std::unexpected(std::string(kBadString));
      const char32_t low = unit(i + 1);
      if (low < 0xDC00 || low > 0xDFFF) return std::unexpected(std::string(kBadString));
      core::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::unexpected(std::string(kBadString));
    } else {
      core::append_utf8(out, u);
    }
  }
  return out;
}

Sha1 sha1_digest(std::span<const std::uint8_t> bytes) {
  Sha1 out{};
  unsigned int len = 0;
  // Throws rather than returning an error value, unlike the reads above, so a zeroed digest is
  // never mistaken for a result.
  if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, EVP_sha1(), nullptr) != 1 ||
      len != out.size()) {
    throw std::runtime_error("SHA-1 is not available");
  }
  return out;
}

}  // namespace ql::install
