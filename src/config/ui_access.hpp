// What the web UI may call besides the application's own commands: the permission definitions of
// the shell's core plugins and of the launcher's plugins, resolved once at start-up into the
// access table that the shell's IPC gate consults for every call ("plugin:<plugin>|<op>").
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace ql::config {

struct Permission {
  std::string identifier;          // kebab-case, unique within its plugin
  std::vector<std::string> allow;  // operation names (snake_case)
  std::vector<std::string> deny;
  std::optional<std::vector<nlohmann::json>> scope_allow;
  std::optional<std::vector<nlohmann::json>> scope_deny;
};

struct PermissionSet {
  std::string identifier;
  std::vector<std::string> permissions;  // references "<plugin key>:<identifier>"
};

struct PermissionManifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission, std::less<>> permissions;
};

// Plugin key ("core:window", "opener", ...) -> its manifest.
using PermissionDefinitions = std::map<std::string, PermissionManifest, std::less<>>;

struct OwnContent {};
struct RemoteUrl {
  std::string pattern;
};
using OriginKind = std::variant<OwnContent, RemoteUrl>;

struct GrantEntry {
  std::vector<std::string> windows;   // glob patterns over the calling window's label
  std::vector<std::string> webviews;  // glob patterns over the calling web view's label
  OriginKind origin = OwnContent{};
  std::optional<std::string> scope_id;
};

struct Scope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

struct UiAccessTable {
  std::map<std::string, std::vector<GrantEntry>, std::less<>> allowed;
  std::map<std::string, std::vector<GrantEntry>, std::less<>> denied;
  std::map<std::string, Scope, std::less<>> command_scopes;
  std::map<std::string, Scope, std::less<>> global_scopes;
  bool has_app_manifest = false;
};

// Where a call came from: the application's own content, or a page at a URL.
struct CallOrigin {
  bool own_content = true;
  std::string url;  // when not own content
};

// The permission definitions of every plugin (core plugins and the launcher's six).
const PermissionDefinitions& permission_definitions();

// The one grant in force, resolved into the access table.
UiAccessTable build_ui_access_table();

// The gate: the matching entries of an allowed call, none for a refused one. An application
// command from the own content passes with no entries (it is not looked up).
std::optional<std::vector<GrantEntry>> authorize_ui_call(const UiAccessTable& table,
                                                         std::string_view name,
                                                         std::string_view window_label,
                                                         std::string_view webview_label,
                                                         const CallOrigin& origin);

// "Command <name> not allowed by ACL".
std::string command_not_allowed(std::string_view name);

// Shell-style glob: "*" any text, "?" any one character.
bool glob_match(std::string_view pattern, std::string_view text);

// Whether `url` fits the opener's global scope (one of the allow patterns of "url", none of the
// deny patterns).
bool opener_url_allowed(const UiAccessTable& table, std::string_view url);

}  // namespace ql::config
