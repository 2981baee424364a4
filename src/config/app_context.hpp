// The launcher's fixed configuration: identity, window "main", the content security policy,
// the plugins' settings, the embedded web UI and the permissions granted to it. Built once at
// start-up on the configuration thread and read-only afterwards; nothing at run time changes it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/settings.hpp"
#include "config/ui_access.hpp"
#include "config/version.hpp"
#include "config/web_assets.hpp"

namespace ql::config {

inline constexpr std::string_view kProductName = "Quellmark Launcher";
inline constexpr std::string_view kIdentifier = "games.velmora.launcher";
inline constexpr std::string_view kDeepLinkScheme = "velmora";
// The http form of the shell's command-bridge origin, admitted by connect-src.
inline constexpr std::string_view kIpcOrigin = "http://ipc.localhost";

struct Identity {
  std::string product_name;
  std::string main_binary_name;
  std::string version;
  std::string identifier;
};

struct WindowConfig {
  std::string label;
  std::string url;  // app path of the page
  std::string title;
  double width = 0, height = 0;
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<double> x, y;
  bool create = true;
  bool center = false;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool fullscreen = false, focus = true, focusable = true, transparent = false;
  bool maximized = false, visible = true, decorations = true;
  bool always_on_bottom = false, always_on_top = false, visible_on_all_workspaces = false;
  bool content_protected = false, skip_taskbar = false, shadow = true;
  bool drag_drop_enabled = true, zoom_hotkeys_enabled = false, incognito = false;
  bool use_https_scheme = false, javascript_disabled = false;
  bool browser_extensions_enabled = false, allow_link_preview = true;
  bool general_autofill_enabled = true;
};

struct CspDirective {
  std::string name;
  std::vector<std::string> sources;
};
using ContentSecurityPolicy = std::vector<CspDirective>;

struct SecurityConfig {
  ContentSecurityPolicy csp;
  ContentSecurityPolicy dev_csp;
  bool freeze_prototype = false;
  bool shell_may_add_sources = true;
  bool asset_protocol_enabled = false;
};

struct BuildConfig {
  std::string dev_url;
  std::string frontend_dist;
};

struct PackageInfo {
  std::string name;
  struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
    friend bool operator==(const Version&, const Version&) = default;
  } version;
  std::string authors;
  std::string description;
  std::string crate_name;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 text of a minisign public-key file
  std::string windows_install_mode;
};

struct Configuration {
  Identity identity;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  BuildConfig build;
  std::vector<std::string> bundle_icons;
  nlohmann::json plugins;  // "deep-link" and "updater"
};

// 16 x 16 RGBA, rows from the top.
using WindowIcon = std::array<std::uint8_t, 16 * 16 * 4>;

struct AppContext {
  Configuration config;
  WebAssets assets;
  WindowIcon default_window_icon{};
  PackageInfo package;
  UiAccessTable permissions;

  const WindowConfig* window(std::string_view label) const;
  UpdaterConfig updater() const;
};

// Builds the whole record; throws std::runtime_error when a built-in text does not parse (a
// broken build), which the caller treats as a fatal start-up error.
AppContext build_app_context(WebAssets assets, const Settings& settings);

// "name src src; name src ..." with `extra_script_sources` appended to script-src.
std::string csp_text(const ContentSecurityPolicy& policy,
                     const std::vector<std::string>& extra_script_sources = {});

// One answer of the local origin.
struct AssetAnswer {
  std::string asset_path;  // the asset that was found
  std::string body;
  std::string content_type;
  std::optional<std::string> csp;  // only on HTML answers
};

// Answers a request path of the local origin: percent-decoded, then the first of path,
// path + ".html", path + "/index.html" and "/index.html" that exists.
AssetAnswer serve_asset(const AppContext& context, std::string_view request_path);

// The update check's address: `endpoint` with "{{target}}", "{{arch}}" and
// "{{current_version}}" replaced; none for an endpoint that is not https (the updater refuses
// plain transport).
std::optional<std::string> update_check_url(std::string_view endpoint, std::string_view target,
                                            std::string_view arch, std::string_view version);

// "1.2.3" -> its parts; none unless three plain decimal numbers.
std::optional<PackageInfo::Version> parse_version(std::string_view text);

// "https://host[:port]" of a URL (scheme, "://", authority), none if it has no scheme.
std::optional<std::string> url_origin(std::string_view url);

}  // namespace ql::config
