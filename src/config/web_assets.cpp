/*
 * Serves the web UI's compiled-in files from a table in memory. The constructor sorts the asset
 * records by path, and contains and get both go through find, a binary search that relies on that
 * order. get decompresses anew on each call and caches nothing, so lookups leave the object
 * unchanged. sha256_source, percent_decode and content_type_for work on their arguments alone.
 */
#include "config/web_assets.hpp"

#include <algorithm>
#include <array>

#include <brotli/decode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

namespace ql::config {

WebAssets::WebAssets(std::vector<StoredAsset> assets,
                     std::vector<std::string_view> script_hash_sources,
                     std::vector<PageHashSources> page_hash_sources)
    : assets_(std::move(assets)),
      script_sources_(std::move(script_hash_sources)),
      pages_(std::move(page_hash_sources)) {
  // find searches by halves, so this order must hold before the first lookup.
  std::ranges::sort(assets_, {}, &StoredAsset::path);
}

const StoredAsset* WebAssets::find(std::string_view path) const {
  const auto it = std::ranges::lower_bound(assets_, path, {}, &StoredAsset::path);
  // lower_bound gives the first path not less than the wanted one, which may be a neighbour: with
  // "/a" and "/c" stored, "/b" lands on "/c".
  return it != assets_.end() && it->path == path ? &*it : nullptr;
}

bool WebAssets::contains(std::string_view path) const {
  return find(path) != nullptr;
}

std::optional<std::string> WebAssets::get(std::string_view path) const {
  const StoredAsset* asset = find(path);
  if (!asset) return std::nullopt;
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  std::array<std::uint8_t, 64 * 1024> buffer{};
  std::size_t available_in = asset->stored.size();
  const std::uint8_t* next_in = asset->stored.data();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // Each turn reuses the 64 KiB buffer while the decoder advances next_in and available_in itself;
  // a 150 KiB asset takes at least three turns.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t available_out = buffer.size();
    std::uint8_t* next_out = buffer.data();
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  // The whole input was offered at once, so a request for more input means a cut-off stream; like
  // corrupt data, it drops the partial text.
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

std::vector<std::string> WebAssets::hash_sources(std::string_view path) const {
  std::vector<std::string> out(script_sources_.begin(), script_sources_.end());
  for (const auto& page : pages_) {
    if (page.path != path) continue;
    out.insert(out.end(), page.sources.begin(), page.sources.end());
  }
  return out;
}

std::string sha256_source(std::string_view bytes) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  // Base64 turns 3 bytes into 4 characters: 32 digest bytes need 11 groups, 44 characters, and
  // EVP_EncodeBlock adds a NUL, hence 45. Its return value, 44, leaves the NUL out.
  std::array<unsigned char, 4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1> text{};
  const int n = EVP_EncodeBlock(text.data(), digest.data(), static_cast<int>(digest.size()));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(text.data()), n) + "'";
}

std::string percent_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must exist and be hex: "%41" becomes "A", while "%4" and "%zz" are copied
    // unchanged. The output is not decoded again, so "%2541" gives "%41".
    if (text[i] == '%' && i + 2 < text.size() + 0 && hex(text[i + 1]) >= 0 &&
        hex(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string content_type_for(std::string_view path, std::string_view bytes) {
  struct Signature {
    std::size_t offset;
    std::string_view magic;
    std::string_view type;
  };
  // The last entry states its length because its text contains zero bytes, at which a plain
  // literal would be cut off.
  static constexpr std::array<Signature, 8> kSignatures{{
      {0, "\x89PNG\r\n\x1a\n", "image/png"},
      {8, "WEBP", "image/webp"},  // after "RIFF" and the length
      {0, "wOF2", "font/woff2"},
      {0, "wOFF", "font/woff"},
      {0, "\xff\xd8\xff", "image/jpeg"},
      {0, "GIF8", "image/gif"},
      {0, "OTTO", "font/otf"},
      {0, std::string_view("\x00\x01\x00\x00", 4), "font/ttf"},
  }};
  for (const auto& s : kSignatures) {
    if (s.magic == "WEBP" && !bytes.starts_with("RIFF")) continue;
    if (bytes.size() >= s.offset + s.magic.size() &&
        bytes.substr(s.offset, s.magic.size()) == s.magic)
      return std::string(s.type);
  }
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kByExtension{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".ico", "image/x-icon"},
      {".txt", "text/plain"},
  }};
  for (const auto& [ext, type] : kByExtension)
    if (path.ends_with(ext)) return std::string(type);
  return "application/octet-stream";
}

}  // namespace ql::config
