/*
 * Builds the launcher's application context and answers the web UI's asset requests from it.
 * build_app_context comes first: it derives the backend's origin from the settings, puts it in
 * both security policies, and throws if that address or the version cannot be parsed. The updater
 * settings are kept as plugin JSON, which AppContext::updater turns back into a struct;
 * update_check_url then fills in an endpoint's placeholders. serve_asset maps a request path to an
 * asset and, for HTML, adds the policy text with that page's script hashes.
 */
#include "config/app_context.hpp"

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace ql::config {
namespace {

WindowConfig main_window() {
  WindowConfig w;
  // The key that AppContext::window searches for.
  w.label = "main";
  w.url = "index.html";
  w.title = std::string(kProductName);
  w.width = 1120;
  w.height = 700;
  w.min_width = 960;
  w.min_height = 600;
  w.decorations = false;  // the web UI draws its own title bar
  return w;
}

// Both branches allow the same two origins besides the fixed ones, in opposite order. Order does
// not affect what a policy allows, only its text.
ContentSecurityPolicy policy(const std::string& backend_origin, bool development) {
  std::vector<std::string> connect{"'self'", "ipc:", std::string(kIpcOrigin)};
  if (development) {
    connect.push_back(backend_origin);
    connect.emplace_back("http://127.0.0.1:3000");
  } else {
    connect.emplace_back("http://127.0.0.1:3000");
    connect.push_back(backend_origin);
  }
  // script-src has no 'unsafe-inline', so an inline script runs only if csp_text adds its hash.
  return {{"default-src", {"'self'"}},
          {"connect-src", std::move(connect)},
          {"style-src", {"'self'", "'unsafe-inline'"}},
          {"img-src", {"'self'", "data:"}},
          {"script-src", {"'self'"}}};
}

// A round emblem: a gold ring around a dark core on a transparent square, with soft edges.
WindowIcon emblem() {
  WindowIcon icon{};
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      // The centre lies between pixels 7 and 8, which makes the 16 by 16 image symmetric.
      const double d = std::hypot(x - 7.5, y - 7.5);
      // Opaque up to a distance of 7, then fading to nothing at 8. Pixel (0, 7) is about 7.52
      // away, so its coverage is 0.48 and its alpha 123; the corner at 10.6 is clamped to 0.
      const double coverage = std::clamp(8.0 - d, 0.0, 1.0);
      const bool ring = d > 5.0;
      // Rows of 16 pixels with four bytes each: x 2, y 1 starts at byte 72. The icon must hold
      // 1024 bytes.
      std::uint8_t* px = &icon[static_cast<std::size_t>((y * 16 + x) * 4)];
      px[0] = ring ? 0xd9 : 0x1c;
      px[1] = ring ? 0xa8 : 0x22;
      px[2] = ring ? 0x4e : 0x33;
      px[3] = static_cast<std::uint8_t>(std::lround(coverage * 255));
    }
  }
  return icon;
}

}  // namespace

// The pointer refers into config.windows, so it is valid only while that vector is unchanged. Null
// means no window has the label.
const WindowConfig* AppContext::window(std::string_view label) const {
  for (const auto& w : config.windows)
    if (w.label == label) return &w;
  return nullptr;
}

UpdaterConfig AppContext::updater() const {
  UpdaterConfig u;
  // at() throws when a key is missing, so the names here must match those written by
  // build_app_context.
  const auto& json = config.plugins.at("updater");
  for (const auto& e : json.at("endpoints")) u.endpoints.push_back(e.get<std::string>());
  u.pubkey = json.at("pubkey").get<std::string>();
  u.windows_install_mode = json.at("windows").at("installMode").get<std::string>();
  return u;
}

std::optional<PackageInfo::Version> parse_version(std::string_view text) {
  PackageInfo::Version v;
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (p == end || *p != '.') return std::nullopt;
      ++p;
    }
    if (p == end || *p < '0' || *p > '9') return std::nullopt;
    // Refuses leading zeros but keeps a lone zero: 0.1.0 passes, 01.1.0 does not.
    if (*p == '0' && p + 1 != end && p[1] >= '0' && p[1] <= '9') return std::nullopt;
    const auto r = std::from_chars(p, end, *parts[i]);
    // Reached with a digit at p, so the error left to catch is a number too large for 64 bits.
    if (r.ec != std::errc{}) return std::nullopt;
    p = r.ptr;
  }
  if (p != end) return std::nullopt;
  return v;
}

std::optional<std::string> url_origin(std::string_view url) {
  const auto sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  const auto rest = url.substr(sep + 3);
  const auto authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty()) return std::nullopt;
  return std::string(url.substr(0, sep + 3)) + std::string(authority);
}

std::optional<std::string> update_check_url(std::string_view endpoint, std::string_view target,
                                            std::string_view arch, std::string_view version) {
  if (!endpoint.starts_with("https://")) return std::nullopt;
  std::string url(endpoint);
  for (const auto& [placeholder, value] :
       {std::pair{std::string_view("{{target}}"), target},
        std::pair{std::string_view("{{arch}}"), arch},
        std::pair{std::string_view("{{current_version}}"), version}}) {
    // The search resumes after the inserted value, so a value that contains its own placeholder
    // cannot loop for ever. With target windows and arch x86_64, {{target}}/{{arch}} becomes
    // windows/x86_64.
    for (auto at = url.find(placeholder); at != std::string::npos;
         at = url.find(placeholder, at + value.size()))
      url.replace(at, placeholder.size(), value);
  }
  return url;
}

AppContext build_app_context(WebAssets assets, const Settings& settings) {
  AppContext ctx;
  ctx.config.identity = {std::string(kProductName), "launcher", std::string(kVersion),
                         std::string(kIdentifier)};
  ctx.config.windows.push_back(main_window());

  const auto backend_origin = url_origin(settings.backend.official_url);
  if (!backend_origin) throw std::runtime_error("the official backend address has no origin");
  ctx.config.security.csp = policy(*backend_origin, false);
  ctx.config.security.dev_csp = policy(*backend_origin, true);

  ctx.config.build.dev_url = "http://localhost:1420/";
  if (!url_origin(ctx.config.build.dev_url))
    throw std::runtime_error("the development address is not a URL");
  ctx.config.build.frontend_dist = "../dist";
  ctx.config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                             "icons/icon.icns", "icons/icon.ico"};
  // The endpoint keeps its placeholders here; update_check_url replaces them for a given check.
  // The braces around it make an array of one, which updater() loops over.
  ctx.config.plugins = {{"deep-link", {{"desktop", {{"schemes", {std::string(kDeepLinkScheme)}}}}}},
                        {"updater",
                         {{"endpoints",
                           {settings.backend.official_url +
                            "/launcher/v1/updates/{{target}}/{{arch}}/{{current_version}}"}},
                          {"pubkey", settings.shell.updater_pubkey},
                          {"windows", {{"installMode", "passive"}}}}}};

  ctx.assets = std::move(assets);
  ctx.default_window_icon = emblem();

  const auto version = parse_version(kVersion);
  if (!version) throw std::runtime_error("the version is not a semantic version");
  ctx.package = {std::string(kProductName), *version, "Velmora Games",
                 "Velmora launcher \u2014 sign in, verify your install, and play Quellmark",
                 "launcher"};
  ctx.permissions = build_ui_access_table();
  return ctx;
}

// Writes the directives as "name source source; name source". The extra sources go only to
// script-src, and are dropped if the policy has no such directive.
std::string csp_text(const ContentSecurityPolicy& policy,
                     const std::vector<std::string>& extra_script_sources) {
  std::string out;
  for (const auto& directive : policy) {
    if (!out.empty()) out += "; ";
    out += directive.name;
    for (const auto& s : directive.sources) out += " " + s;
    if (directive.name == "script-src")
      for (const auto& s : extra_script_sources) out += " " + s;
  }
  return out;
}

AssetAnswer serve_asset(const AppContext& context, std::string_view request_path) {
  // Decoded before the slashes are handled, so an encoded slash counts as a real one. The request
  // /about/ becomes about, and / becomes index.html.
  std::string path = percent_decode(request_path);
  if (path.ends_with('/')) path.pop_back();
  if (path.empty())
    path = "index.html";
  else if (path.starts_with('/'))
    path.erase(0, 1);

  const WebAssets& assets = context.assets;
  // Stays in place when no candidate matches, so an unknown path gets the main page and not an
  // error.
  std::string found = "/index.html";
  // The first match wins. For about the order is /about, /about.html, /about/index.html.
  for (std::string candidate : {"/" + path, "/" + path + ".html", "/" + path + "/index.html"}) {
    if (assets.contains(candidate)) {
      found = std::move(candidate);
      break;
    }
  }
  AssetAnswer answer;
  answer.body = assets.get(found).value_or(std::string{});
  // Uses the asset that was found, not the request, so /about served from /about.html is typed as
  // HTML.
  answer.content_type = content_type_for(found, answer.body);
  if (found.ends_with(".html"))
    answer.csp = csp_text(context.config.security.csp, assets.hash_sources(found));
  // Moved last, because the type, the hashes and the HTML test above still read it.
  answer.asset_path = std::move(found);
  return answer;
}

}  // namespace ql::config
