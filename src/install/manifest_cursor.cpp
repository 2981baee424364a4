#include "install/manifest_cursor.hpp"

#include <openssl/evp.h>

#include <cstring>
#include <limits>
#include <stdexcept>

namespace ql::install {
namespace {

std::unexpected<std::string> truncated() {
  return std::unexpected(std::string(kManifestTruncated));
}

template <class T>
T load_le(const std::uint8_t* p) {
  std::make_unsigned_t<T> v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    v |=
        static_cast<std::make_unsigned_t<T>>(static_cast<std::make_unsigned_t<T>>(p[i]) << (8 * i));
  }
  return static_cast<T>(v);
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

constexpr char kReplacement[] = "\xEF\xBF\xBD";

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
  if (remaining() < 20) return truncated();
  Sha1 s;
  std::memcpy(s.data(), data_.data() + pos_, s.size());
  pos_ += s.size();
  return s;
}

ManifestResult<Guid> ManifestCursor::read_guid() {
  if (remaining() < 16) return truncated();
  Guid g;
  for (std::size_t i = 0; i < 4; ++i)
    g.parts[i] = load_le<std::uint32_t>(data_.data() + pos_ + 4 * i);
  pos_ += 16;
  return g;
}

ManifestResult<void> ManifestCursor::seek_to(std::uint64_t offset) {
  if (offset > data_.size()) return truncated();
  pos_ = static_cast<std::size_t>(offset);
  return {};
}

ManifestResult<std::span<const std::uint8_t>> ManifestCursor::take_bytes(std::uint64_t n) {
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
  if (needed > remaining()) return std::unexpected(std::string(kManifestCorrupt));
  return count;
}

ManifestResult<std::string> ManifestCursor::read_fstring() {
  auto len = read_i32();
  if (!len) return std::unexpected(len.error());
  if (*len == 0) return std::string();
  if (*len > 0) {
    auto bytes = take_bytes(static_cast<std::uint64_t>(*len));
    if (!bytes) return std::unexpected(bytes.error());
    auto b = *bytes;
    if (!b.empty() && b.back() == 0) b = b.first(b.size() - 1);
    return utf8_lossy(b);
  }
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
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= n) return std::unexpected(std::string(kBadString));
      const char32_t low = unit(i + 1);
      if (low < 0xDC00 || low > 0xDFFF) return std::unexpected(std::string(kBadString));
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::unexpected(std::string(kBadString));
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

std::string utf8_lossy(std::span<const std::uint8_t> b) {
  std::string out;
  out.reserve(b.size());
  std::size_t i = 0;
  const std::size_t n = b.size();
  auto cont = [&](std::size_t k, std::uint8_t lo = 0x80, std::uint8_t hi = 0xBF) {
    return k < n && b[k] >= lo && b[k] <= hi;
  };
  while (i < n) {
    const std::uint8_t c = b[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // Length of the sequence and the allowed range of its second byte (maximal subparts are
    // each replaced by one U+FFFD).
    std::size_t len = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t k = i + 1;
    bool ok = cont(k, lo, hi);
    if (ok) {
      ++k;
      while (k < i + len && cont(k)) ++k;
      ok = (k == i + len);
    }
    if (ok) {
      out.append(reinterpret_cast<const char*>(b.data() + i), len);
      i += len;
    } else {
      out += kReplacement;
      i = k;
    }
  }
  return out;
}

Sha1 sha1_digest(std::span<const std::uint8_t> bytes) {
  Sha1 out{};
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, EVP_sha1(), nullptr) != 1 ||
      len != out.size()) {
    throw std::runtime_error("SHA-1 is not available");
  }
  return out;
}

std::string to_lower_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    s.push_back(kDigits[b >> 4]);
    s.push_back(kDigits[b & 0xF]);
  }
  return s;
}

}  // namespace ql::install
