// The web UI's built files compiled into the program: each stored Brotli-compressed and keyed by
// its path ("/index.html", "/assets/..."), with the SHA-256 hash sources of the scripts for the
// page's content security policy. The table is generated at build time from ui/dist.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ql::config {

struct StoredAsset {
  std::string_view path;                  // begins with "/"
  std::span<const unsigned char> stored;  // Brotli stream
};

struct PageHashSources {
  std::string_view path;                      // an HTML asset
  std::span<const std::string_view> sources;  // its inline scripts' hash sources
};

class WebAssets {
 public:
  WebAssets() = default;
  // `assets` and `pages` need not be sorted; the views must outlive the record (the generated
  // table is static data).
  WebAssets(std::vector<StoredAsset> assets, std::vector<std::string_view> script_hash_sources,
            std::vector<PageHashSources> page_hash_sources);

  bool contains(std::string_view path) const;
  // The asset's plain bytes, decompressed in full; none for an unknown path.
  std::optional<std::string> get(std::string_view path) const;
  // The script hash sources, then the page hash sources recorded for `path`.
  std::vector<std::string> hash_sources(std::string_view path) const;

  std::span<const StoredAsset> assets() const { return assets_; }
  std::span<const std::string_view> script_hash_sources() const { return script_sources_; }

 private:
  const StoredAsset* find(std::string_view path) const;

  std::vector<StoredAsset> assets_;  // sorted by path
  std::vector<std::string_view> script_sources_;
  std::vector<PageHashSources> pages_;
};

// The table generated from the web UI's build (one per program).
const WebAssets& embedded_web_assets();

// "'sha256-" + base64(SHA-256(bytes)) + "'".
std::string sha256_source(std::string_view bytes);

// Decodes %XX escapes; a malformed escape stays as it is.
std::string percent_decode(std::string_view text);

// The content type of an asset: by signature where the bytes carry one (PNG, WebP, WOFF2, ...),
// else by the path's extension.
std::string content_type_for(std::string_view path, std::string_view bytes);

}  // namespace ql::config
