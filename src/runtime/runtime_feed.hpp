// The runtime feed of the official backend and the download of one runtime file. Each request
// builds its own client; redirects are followed only over https to the request's own origin,
// so no runtime download ever leaves the approved host. Technical detail goes to the
// diagnostic stream as "[runtime update] " lines; the answers are the player's sentences.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/runtime_manifest.hpp"

namespace ql::runtime {

struct RuntimeFeedClient {
  // "https://" and the official host, no trailing slash.
  std::string official_url;
  // One more trusted certificate authority (PEM) besides the built-in roots; may be empty.
  std::string extra_ca_pem;
  std::ostream* diagnostics = nullptr;
  std::chrono::milliseconds manifest_timeout{20000};
  std::chrono::milliseconds download_timeout{120000};
};

struct RuntimeFeedOutcome {
  enum class Kind { published, not_published, unauthorized };
  Kind kind = Kind::not_published;
  std::optional<RuntimeManifest> manifest;  // with `published`
};

// GET the channel's manifest, with "Authorization: Bearer <token>" when a token is given.
[[nodiscard]] std::expected<RuntimeFeedOutcome, std::string> fetch_runtime_manifest(
    const RuntimeFeedClient& client, std::string_view channel,
    const std::optional<std::string>& token);

// The whole body at `url`; `extra` names the extra file being fetched (null: the main file).
// The manifest announces the file's size: reading stops after `announced_size` + 1 bytes and a
// longer body is refused, so a file served larger than announced is never held whole.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> download_runtime_file(
    const RuntimeFeedClient& client, const std::string& url,
    const std::optional<std::string>& token, const ExtraFile* extra, std::uint64_t announced_size);

// "503 Service Unavailable"; "<n> <unknown status code>" for a number without a phrase.
std::string status_text(long status);

}  // namespace ql::runtime
