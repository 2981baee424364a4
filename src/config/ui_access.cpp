/*
 * Decides which commands the embedded web page may call. A catalogue of permissions per plugin is
 * built once, and build_ui_access_table expands the references in kGrant through it into a flat
 * table, keyed by command name, of grant entries. authorize_ui_call then looks a command up in
 * that table and matches the caller's window, webview and origin against the entries, while
 * opener_url_allowed checks a URL against the scopes collected during the same expansion. The
 * table has to be built before either check, and both only read it. glob_match does the pattern
 * matching for labels, remote URLs and scope URLs alike.
 */
#include "config/ui_access.hpp"

#include <algorithm>
#include <initializer_list>

namespace ql::config {
namespace {

using Ops = std::initializer_list<std::string_view>;

// Permission identifiers use hyphens while command names keep their underscores, so "set_title"
// becomes "set-title" here, and the caller adds the "allow-" or "deny-" prefix.
std::string kebab(std::string_view op) {
  std::string out(op);
  std::ranges::replace(out, '_', '-');
  return out;
}

// Every operation X gives "allow-X" and "deny-X" (kebab-case); the default set lists the
// references it grants.
PermissionManifest manifest(std::string_view key, Ops operations, Ops default_members) {
  // Operations are passed with underscores, but default members must already be in the hyphenated
  // form with their prefix, because they are stored as references and not converted.
  PermissionManifest m;
  for (std::string_view op : operations) {
    // The identifier is hyphenated but the operation inside the permission keeps its spelling,
    // since resolve builds the table key from it: "allow-set-title" holds "set_title", which ends
    // up as "plugin:window|set_title".
    m.permissions.emplace("allow-" + kebab(op),
                          Permission{"allow-" + kebab(op), {std::string(op)}, {}, {}, {}});
    m.permissions.emplace("deny-" + kebab(op),
                          Permission{"deny-" + kebab(op), {}, {std::string(op)}, {}, {}});
  }
  // With no default members the set stays absent, and resolve then treats a "default" reference to
  // this plugin as granting nothing.
  if (default_members.size() > 0) {
    PermissionSet set{"default", {}};
    // Members are stored as full references, so resolve can handle them exactly like the ones in
    // kGrant: key "core:app" and member "allow-name" give "core:app:allow-name". Nothing checks
    // here that the member exists.
    for (std::string_view member : default_members)
      set.permissions.push_back(std::string(key) + ":" + std::string(member));
    m.default_set = std::move(set);
  }
  return m;
}

// Builds the catalogue of what can be granted. An operation listed here is not callable by that
// alone: it must also be reached from kGrant, either through a default set or by its own
// reference.
PermissionDefinitions make_definitions() {
  PermissionDefinitions defs;

  // The named list keeps its backing array until this function returns, and manifest copies the
  // strings it needs, so no view into it outlives the call.
  const Ops kApp = {"app_hide",
                    "app_show",
                    "bundle_type",
                    "default_window_icon",
                    "fetch_data_store_identifiers",
                    "identifier",
                    "name",
                    "register_listener",
                    "remove_data_store",
                    "remove_listener",
                    "set_app_theme",
                    "set_dock_visibility",
                    "supports_multiple_windows",
                    "version",
                    "shell_version"};
  // The default leaves out the operations that change or expose more than basic facts, such as
  // hiding the app, setting the theme or removing a data store. They stay defined and would need
  // their own reference in kGrant.
  defs["core:app"] = manifest("core:app", kApp,
                              {"allow-version", "allow-name", "allow-shell-version",
                               "allow-identifier", "allow-bundle-type", "allow-register-listener",
                               "allow-remove-listener", "allow-supports-multiple-windows"});
  defs["core:event"] = manifest("core:event", {"emit", "emit_to", "listen", "unlisten"},
                                {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"});
  defs["core:image"] =
      manifest("core:image", {"from_bytes", "from_path", "new", "rgba", "size"},
               {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"});
  // The default set covers each menu operation, so a new operation needs adding to both lists if
  // the page is to call it through "core:default".
  defs["core:menu"] = manifest("core:menu",
                               {"append",
                                "create_default",
                                "get",
                                "insert",
                                "is_checked",
                                "is_enabled",
                                "items",
                                "new",
                                "popup",
                                "prepend",
                                "remove",
                                "remove_at",
                                "set_accelerator",
                                "set_as_app_menu",
                                "set_as_help_menu_for_nsapp",
                                "set_as_window_menu",
                                "set_as_windows_menu_for_nsapp",
                                "set_checked",
                                "set_enabled",
                                "set_icon",
                                "set_text",
                                "text"},
                               {"allow-new",
                                "allow-append",
                                "allow-prepend",
                                "allow-insert",
                                "allow-remove",
                                "allow-remove-at",
                                "allow-items",
                                "allow-get",
                                "allow-popup",
                                "allow-create-default",
                                "allow-set-as-app-menu",
                                "allow-set-as-window-menu",
                                "allow-text",
                                "allow-set-text",
                                "allow-is-enabled",
                                "allow-set-enabled",
                                "allow-set-accelerator",
                                "allow-set-as-windows-menu-for-nsapp",
                                "allow-set-as-help-menu-for-nsapp",
                                "allow-is-checked",
                                "allow-set-checked",
                                "allow-set-icon"});
  defs["core:path"] =
      manifest("core:path",
               {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                "resolve_directory"},
               {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
                "allow-dirname", "allow-extname", "allow-basename", "allow-is-absolute"});
  defs["core:resources"] = manifest("core:resources", {"close"}, {"allow-close"});
  defs["core:tray"] =
      manifest("core:tray",
               {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
                "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
               {"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon",
                "allow-set-menu", "allow-set-tooltip", "allow-set-title", "allow-set-visible",
                "allow-set-temp-dir-path", "allow-set-icon-as-template",
                "allow-set-icon-with-as-template", "allow-set-show-menu-on-left-click"});
  // The default covers listing webviews, reading their position and size, and the devtools toggle.
  // Zoom is outside it, which is why kGrant names "allow-set-webview-zoom" separately.
  defs["core:webview"] =
      manifest("core:webview",
               {"clear_all_browsing_data", "create_webview", "create_webview_window",
                "get_all_webviews", "internal_toggle_devtools", "print", "reparent",
                "set_webview_auto_resize", "set_webview_background_color", "set_webview_focus",
                "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
                "webview_hide", "webview_position", "webview_show", "webview_size"},
               {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
                "allow-internal-toggle-devtools"});
  // The default consists of queries plus internal_toggle_maximize. Operations that act on the
  // window, such as close, minimize, start_dragging and toggle_maximize, are reachable only
  // because kGrant lists them one by one; set_title, for instance, is listed in neither place and
  // is refused.
  defs["core:window"] = manifest("core:window",
                                 {"activity_name",
                                  "available_monitors",
                                  "center",
                                  "close",
                                  "create",
                                  "current_monitor",
                                  "cursor_position",
                                  "destroy",
                                  "get_all_windows",
                                  "hide",
                                  "inner_position",
                                  "inner_size",
                                  "internal_toggle_maximize",
                                  "is_always_on_top",
                                  "is_closable",
                                  "is_decorated",
                                  "is_enabled",
                                  "is_focused",
                                  "is_fullscreen",
                                  "is_maximizable",
                                  "is_maximized",
                                  "is_minimizable",
                                  "is_minimized",
                                  "is_resizable",
                                  "is_visible",
                                  "maximize",
                                  "minimize",
                                  "monitor_from_point",
                                  "outer_position",
                                  "outer_size",
                                  "primary_monitor",
                                  "request_user_attention",
                                  "scale_factor",
                                  "scene_identifier",
                                  "set_always_on_bottom",
                                  "set_always_on_top",
                                  "set_background_color",
                                  "set_badge_count",
                                  "set_badge_label",
                                  "set_closable",
                                  "set_content_protected",
                                  "set_cursor_grab",
                                  "set_cursor_icon",
                                  "set_cursor_position",
                                  "set_cursor_visible",
                                  "set_decorations",
                                  "set_effects",
                                  "set_enabled",
                                  "set_focus",
                                  "set_focusable",
                                  "set_fullscreen",
                                  "set_icon",
                                  "set_ignore_cursor_events",
                                  "set_max_size",
                                  "set_maximizable",
                                  "set_min_size",
                                  "set_minimizable",
                                  "set_overlay_icon",
                                  "set_position",
                                  "set_progress_bar",
                                  "set_resizable",
                                  "set_shadow",
                                  "set_simple_fullscreen",
                                  "set_size",
                                  "set_size_constraints",
                                  "set_skip_taskbar",
                                  "set_theme",
                                  "set_title",
                                  "set_title_bar_style",
                                  "set_visible_on_all_workspaces",
                                  "show",
                                  "start_dragging",
                                  "start_resize_dragging",
                                  "theme",
                                  "title",
                                  "toggle_maximize",
                                  "unmaximize",
                                  "unminimize"},
                                 {"allow-get-all-windows",    "allow-scale-factor",
                                  "allow-inner-position",     "allow-outer-position",
                                  "allow-inner-size",         "allow-outer-size",
                                  "allow-is-fullscreen",      "allow-is-minimized",
                                  "allow-is-maximized",       "allow-is-focused",
                                  "allow-is-decorated",       "allow-is-resizable",
                                  "allow-is-maximizable",     "allow-is-minimizable",
                                  "allow-is-closable",        "allow-is-visible",
                                  "allow-is-enabled",         "allow-title",
                                  "allow-current-monitor",    "allow-primary-monitor",
                                  "allow-monitor-from-point", "allow-available-monitors",
                                  "allow-cursor-position",    "allow-theme",
                                  "allow-is-always-on-top",   "allow-activity-name",
                                  "allow-scene-identifier",   "allow-internal-toggle-maximize"});
  // Only reading the current link is in the default. Registering and unregistering a scheme are
  // defined but not granted to the page.
  defs["deep-link"] =
      manifest("deep-link", {"get_current", "is_registered", "register", "unregister"},
               {"allow-get-current"});

  // The manifest is kept in a local first because the hand-written permissions below do not follow
  // the one-operation-per-name pattern that manifest generates.
  auto dialog = manifest("dialog", {"message", "open", "save"},
                         {"allow-message", "allow-save", "allow-open"});
  // Ask and confirm are forms of the message dialog.
  dialog.permissions.emplace("allow-ask", Permission{"allow-ask", {"message"}, {}, {}, {}});
  dialog.permissions.emplace("allow-confirm", Permission{"allow-confirm", {"message"}, {}, {}, {}});
  // Denying ask denies the shared "message" operation, so it would also block confirm and plain
  // message dialogs. The same holds for "deny-confirm" below.
  dialog.permissions.emplace("deny-ask", Permission{"deny-ask", {}, {"message"}, {}, {}});
  dialog.permissions.emplace("deny-confirm", Permission{"deny-confirm", {}, {"message"}, {}, {}});
  defs["dialog"] = std::move(dialog);

  // "allow-default-urls" may be named in the default set before it is added below, because members
  // are plain references that are looked up only when resolve runs. The default omits open_path,
  // so that command is refused.
  auto opener = manifest("opener", {"open_path", "open_url", "reveal_item_in_dir"},
                         {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"});
  // This permission allows no operation of its own. It only contributes URL patterns to the
  // opener's global scope, while "allow-open-url" admits the command; a page needs both for a URL
  // to be opened under opener_url_allowed.
  opener.permissions.emplace("allow-default-urls",
                             Permission{"allow-default-urls",
                                        {},
                                        {},
                                        std::vector<nlohmann::json>{{{"url", "mailto:*"}},
                                                                    {{"url", "tel:*"}},
                                                                    {{"url", "http://*"}},
                                                                    {{"url", "https://*"}}},
                                        {}});
  defs["opener"] = std::move(opener);

  defs["process"] = manifest("process", {"exit", "restart"}, {"allow-exit", "allow-restart"});
  defs["updater"] =
      manifest("updater", {"check", "download", "download_and_install", "install"},
               {"allow-check", "allow-download", "allow-install", "allow-download-and-install"});
  // kGrant has no reference to this plugin, so its default set is not expanded and the page's
  // calls to these commands are refused.
  defs["window-state"] =
      manifest("window-state", {"filename", "restore_state", "save_window_state"},
               {"allow-filename", "allow-restore-state", "allow-save-window-state"});

  // An umbrella entry with no permissions of its own. Its default set points at the default sets
  // of the other "core:" plugins, so "core:default" unfolds in two steps: first to
  // "core:window:default", then to "core:window:allow-title" and the rest. A new core plugin has
  // to be added here to be covered by it.
  PermissionManifest core;
  core.default_set =
      PermissionSet{"default",
                    {"core:path:default", "core:event:default", "core:window:default",
                     "core:webview:default", "core:app:default", "core:image:default",
                     "core:resources:default", "core:menu:default", "core:tray:default"}};
  defs["core"] = std::move(core);
  return defs;
}

// The plugin name in "plugin:<name>|<op>" of a manifest key: "core:window" -> "window".
std::string plugin_name(std::string_view key) {
  // The five characters dropped are "core:". Keys without that prefix, such as "dialog", pass
  // through unchanged.
  return std::string(key.starts_with("core:") ? key.substr(5) : key);
}

// Splits "<plugin key>:<identifier>" at its last ':'.
std::pair<std::string_view, std::string_view> split_reference(std::string_view ref) {
  // Searching from the end matters because plugin keys can contain a colon themselves:
  // "core:window:allow-close" gives "core:window" and "allow-close", and "core:default" gives
  // "core" and "default". The views returned point into ref, so they are valid only as long as its
  // text is. A reference without a colon yields the whole text for both parts.
  const auto colon = ref.rfind(':');
  return {ref.substr(0, colon), ref.substr(colon + 1)};
}

// The references the one grant gives window "main" for the application's own content.
constexpr std::string_view kGrant[] = {
    "core:default",
    "deep-link:default",
    "dialog:default",
    "opener:default",
    "process:default",
    "updater:default",
    "core:window:allow-close",
    "core:window:allow-minimize",
    "core:window:allow-start-dragging",
    "core:window:allow-toggle-maximize",
    "core:webview:allow-set-webview-zoom",
};

// Expands one reference into the table, recursing through default sets until it reaches single
// permissions. The same grant entry is attached to each command found on the way. A default set
// must not lead back to itself, since nothing here stops such a loop.
void resolve(const PermissionDefinitions& defs, std::string_view ref, const GrantEntry& entry,
             UiAccessTable& table) {
  const auto [key, identifier] = split_reference(ref);
  const auto manifest_it = defs.find(key);
  // An unknown plugin key is skipped without an error, as is an unknown identifier below. A
  // misspelled reference therefore grants nothing, and shows up only as a refused command.
  if (manifest_it == defs.end()) return;
  const PermissionManifest& m = manifest_it->second;
  // "default" is a reserved identifier that selects the set and is not looked up among the
  // permissions.
  if (identifier == "default") {
    if (!m.default_set) return;
    for (const auto& member : m.default_set->permissions) resolve(defs, member, entry, table);
    return;
  }
  const auto perm_it = m.permissions.find(identifier);
  if (perm_it == m.permissions.end()) return;
  const Permission& p = perm_it->second;
  const std::string plugin = plugin_name(key);
  // The key must have exactly the form that authorize_ui_call receives as the command name: key
  // "core:window" with operation "start_dragging" becomes "plugin:window|start_dragging". Entries
  // are appended, so one command can collect several.
  for (const auto& op : p.allow) table.allowed["plugin:" + plugin + "|" + op].push_back(entry);
  for (const auto& op : p.deny) table.denied["plugin:" + plugin + "|" + op].push_back(entry);
  // The scope record is created only when a permission carries one, because opener_url_allowed
  // treats a missing record as a refusal. Patterns are stored per plugin, not per command or grant
  // entry, and are appended so that several permissions add up.
  if (p.scope_allow || p.scope_deny) {
    Scope& scope = table.global_scopes[plugin];
    if (p.scope_allow) std::ranges::copy(*p.scope_allow, std::back_inserter(scope.allow));
    if (p.scope_deny) std::ranges::copy(*p.scope_deny, std::back_inserter(scope.deny));
  }
}

// Tells whether a grant entry covers a caller: the place must match and so must the origin. One
// matching window or webview label is enough for the place, and an empty list matches nothing, so
// an entry with both lists empty covers nobody.
bool entry_matches(const GrantEntry& entry, std::string_view window_label,
                   std::string_view webview_label, const CallOrigin& origin) {
  const bool place =
      std::ranges::any_of(entry.windows,
                          [&](const auto& p) { return glob_match(p, window_label); }) ||
      std::ranges::any_of(entry.webviews,
                          [&](const auto& p) { return glob_match(p, webview_label); });
  if (!place) return false;
  // The two kinds of origin exclude each other. An entry for own content does not cover a remote
  // page, and a remote pattern does not cover own content even if the URL would fit it.
  if (std::holds_alternative<OwnContent>(entry.origin)) return origin.own_content;
  return !origin.own_content && glob_match(std::get<RemoteUrl>(entry.origin).pattern, origin.url);
}

}  // namespace

// Built on first use and kept for the life of the program, so the returned reference stays valid.
// Initialisation of a local static is thread-safe in C++.
const PermissionDefinitions& permission_definitions() {
  static const PermissionDefinitions defs = make_definitions();
  return defs;
}

// Produces the complete table from kGrant. The entry names window "main" without a wildcard, so
// only that exact label matches, and it lists no webviews, so a webview label alone does not
// qualify a caller.
UiAccessTable build_ui_access_table() {
  UiAccessTable table;
  const GrantEntry entry{{"main"}, {}, OwnContent{}, std::nullopt};
  // Entries are per grant: a reference reached twice through sets adds no second entry.
  for (std::string_view ref : kGrant) resolve(permission_definitions(), ref, entry, table);
  // Cutting to the first element loses nothing because each element is a copy of the same entry,
  // and it adds nothing because a key exists only after an entry was pushed. This holds for a
  // single grant only: with a second, different grant, its entries would be dropped here.
  for (auto& [name, entries] : table.allowed) entries.resize(1);
  for (auto& [name, entries] : table.denied) entries.resize(1);
  // authorize_ui_call reads this flag: while it is false, the application's own commands are open
  // to its own content without any table entry.
  table.has_app_manifest = false;
  return table;
}

// An empty optional means refused. A list means allowed, and it may be empty, so callers have to
// test the optional and not the list's size. When the table decided, the list holds the entries
// that matched.
std::optional<std::vector<GrantEntry>> authorize_ui_call(const UiAccessTable& table,
                                                         std::string_view name,
                                                         std::string_view window_label,
                                                         std::string_view webview_label,
                                                         const CallOrigin& origin) {
  const bool plugin_call = name.starts_with("plugin:");
  // Commands without the "plugin:" prefix skip the table for own content. For a remote page they
  // go on to the lookup, and since resolve writes only names with that prefix, they are refused
  // there.
  if (!plugin_call && origin.own_content && !table.has_app_manifest)
    return std::vector<GrantEntry>{};
  // Denials are checked first, so one matching deny entry wins over any number of allow entries. A
  // deny entry for another window or origin has no effect on this caller.
  if (const auto denied = table.denied.find(name); denied != table.denied.end()) {
    for (const auto& e : denied->second)
      if (entry_matches(e, window_label, webview_label, origin)) return std::nullopt;
  }
  const auto allowed = table.allowed.find(name);
  if (allowed == table.allowed.end()) return std::nullopt;
  std::vector<GrantEntry> kept;
  // All matching entries are collected instead of stopping at the first, so the caller gets each
  // grant that applies.
  for (const auto& e : allowed->second)
    if (entry_matches(e, window_label, webview_label, origin)) kept.push_back(e);
  // This must not return the empty list, because that would read as allowed.
  if (kept.empty()) return std::nullopt;
  return kept;
}

std::string command_not_allowed(std::string_view name) {
  return "Command " + std::string(name) + " not allowed by ACL";
}

// Matches the whole text, not a part of it: "*" stands for any run of characters, including none
// and including slashes, "?" for exactly one, and the comparison is case-sensitive. An empty
// pattern matches only empty text.
bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matcher with one backtrack point for the last "*".
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    // The star is tested before the literal comparison, so a "*" in the pattern stays a wildcard
    // even where the text also has a "*". It first takes no characters, and mark remembers where
    // its run began.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last star takes one more character and matching resumes behind it. With
      // "a*b" and "acbb", the star first grows over "c", then "b" matches too early with text left
      // over, so it grows again and the final "b" ends the match. Going back to an earlier star is
      // not needed, because the later one can absorb whatever the earlier one would have.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // With the text used up, only trailing stars may remain, since they match nothing. "main*" fits
  // "main", while "main?" does not.
  return p == pattern.size();
}

bool opener_url_allowed(const UiAccessTable& table, std::string_view url) {
  const auto it = table.global_scopes.find("opener");
  if (it == table.global_scopes.end()) return false;
  auto fits = [&](const nlohmann::json& object) {
    // The order of these tests matters: the type and presence checks come first because reading a
    // missing key from a const JSON object is not allowed. Scope entries of another shape simply
    // match nothing.
    return object.is_object() && object.contains("url") && object["url"].is_string() &&
           glob_match(object["url"].get<std::string>(), url);
  };
  // A deny pattern overrides the allow patterns, in the same order of precedence as for commands.
  if (std::ranges::any_of(it->second.deny, fits)) return false;
  return std::ranges::any_of(it->second.allow, fits);
}

}  // namespace ql::config
