/*
 * Checks which UI operations may be called, and from where. A call is judged by its name, window
 * and origin: plugin operations need an entry in the table from build_ui_access_table, while
 * application commands pass from the own content without one. Further tests pin the size and shape
 * of the grant and the address schemes the opener accepts. glob_match is tested by itself, without
 * a table.
 */
#include <gtest/gtest.h>

#include <map>

#include "config/ui_access.hpp"

namespace {

using ql::config::CallOrigin;

class Gate : public ::testing::Test {
 protected:
  // Passes the same label for both window arguments. By default a call comes from window "main"
  // and the own content, so a test names just what it changes.
  bool allowed(std::string_view name, std::string_view window = "main",
               CallOrigin origin = {}) const {
    return ql::config::authorize_ui_call(table_, name, window, window, origin).has_value();
  }
  ql::config::UiAccessTable table_ = ql::config::build_ui_access_table();
};

TEST_F(Gate, GrantedPluginOperationsPassFromWindowMain) {
  for (const char* name : {"plugin:window|minimize",
                           "plugin:window|toggle_maximize",
                           "plugin:window|close",
                           "plugin:window|start_dragging",
                           "plugin:window|internal_toggle_maximize",
                           "plugin:window|is_maximized",
                           "plugin:webview|set_webview_zoom",
                           "plugin:dialog|message",
                           "plugin:dialog|open",
                           "plugin:opener|open_url",
                           "plugin:process|exit",
                           "plugin:process|restart",
                           "plugin:app|version",
                           "plugin:event|listen",
                           "plugin:event|unlisten",
                           "plugin:deep-link|get_current",
                           "plugin:updater|check",
                           "plugin:updater|download",
                           "plugin:updater|install",
                           "plugin:resources|close"}) {
    EXPECT_TRUE(allowed(name)) << name;
  }
}

TEST_F(Gate, OperationsOutsideTheGrantAreRefused) {
  // Besides operations that are not granted, the list has near and malformed names: minimize_now
  // extends a granted name, one has no bar, one has empty parts and one differs in letter case.
  for (const char* name :
       {"plugin:window|maximize", "plugin:window|set_title", "plugin:window|set_size",
        "plugin:window|hide", "plugin:window|show", "plugin:window|set_focus",
        "plugin:window|unmaximize", "plugin:webview|set_webview_size", "plugin:opener|open_path",
        "plugin:window-state|save_window_state", "plugin:window-state|restore_state",
        "plugin:deep-link|register", "plugin:deep-link|is_registered",
        "plugin:single-instance|anything", "plugin:window|minimize_now", "plugin:window",
        "plugin:|", "plugin:WINDOW|minimize"}) {
    EXPECT_FALSE(allowed(name)) << name;
  }
  EXPECT_EQ(ql::config::command_not_allowed("plugin:window|set_title"),
            "Command plugin:window|set_title not allowed by ACL");
}

TEST_F(Gate, OnlyWindowMainAndTheOwnContentAreGranted) {
  EXPECT_FALSE(allowed("plugin:window|minimize", "other"));
  // Starts with the granted label, so a mere prefix match on the window would let it through.
  EXPECT_FALSE(allowed("plugin:window|minimize", "main2"));
  EXPECT_FALSE(allowed("plugin:window|minimize", "main", {false, "https://evil.example/"}));
  // Application commands skip the lookup for the own content only.
  EXPECT_TRUE(allowed("secure_launch"));
  // The gate does not check that an application command exists; an unknown name shows up in the
  // command table's lookup, which finds no row.
  EXPECT_TRUE(allowed("no_such_command"));
  EXPECT_FALSE(allowed("secure_launch", "main", {false, "https://evil.example/"}));
}

TEST_F(Gate, TheGrantHolds109OperationsPerPluginAsDefined) {
  std::map<std::string, int> per_plugin;
  for (const auto& [name, entries] : table_.allowed) {
    ASSERT_EQ(entries.size(), 1u) << name;
    EXPECT_EQ(entries[0].windows, std::vector<std::string>{"main"});
    const auto bar = name.find('|');
    // Skips the 7 characters of "plugin:" and stops before the bar. In "plugin:window|close" the
    // bar is at 13, so substr(7, 6) gives "window".
    per_plugin[name.substr(7, bar - 7)]++;
  }
  EXPECT_EQ(table_.allowed.size(), 109u);
  // The counts add up to the 109 above, so an operation swapped between plugins is noticed even
  // when the total stays.
  const std::map<std::string, int> expected{
      {"app", 8},   {"deep-link", 1}, {"dialog", 3},  {"event", 4},   {"image", 5},
      {"menu", 22}, {"opener", 2},    {"path", 8},    {"process", 2}, {"resources", 1},
      {"tray", 12}, {"updater", 4},   {"webview", 5}, {"window", 32}};
  EXPECT_EQ(per_plugin, expected);
  EXPECT_TRUE(table_.denied.empty());
  EXPECT_FALSE(table_.has_app_manifest);

  // Counts the permissions defined across the manifests, a different number from the operations
  // granted.
  std::size_t permissions = 0;
  for (const auto& [key, manifest] : ql::config::permission_definitions())
    permissions += manifest.permissions.size();
  EXPECT_EQ(permissions, 369u);
}

TEST_F(Gate, OpenerScopeAdmitsWebMailAndPhoneUrlsOnly) {
  for (const char* url :
       {"https://velmora.example/terms", "http://a", "mailto:help@example.com", "tel:+4912345"})
    EXPECT_TRUE(ql::config::opener_url_allowed(table_, url)) << url;
  // httpx shows that sharing the first letters of http is not enough, and the upper-case address
  // that letter case matters in the scheme.
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "httpx://a", "ftp://a",
                          "/usr/bin/xterm", "HTTPS://upper.example"})
    EXPECT_FALSE(ql::config::opener_url_allowed(table_, url)) << url;
}

TEST(Glob, StarsAndQuestionMarks) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  // The pattern has to cover the whole text. For "*a*b" and "xaxxb" the first star takes x and the
  // second xx; with "xaxxbc" the final c is left over. A star may match nothing, but a question
  // mark takes exactly one character: in "min" it takes i, and then the pattern's i meets n.
  for (const Case c : {Case{"main", "main", true},
                       {"main", "mainx", false},
                       {"*", "", true},
                       {"m*n", "main", true},
                       {"m?in", "main", true},
                       {"m?in", "min", false},
                       {"https://*", "https://", true},
                       {"*a*b", "xaxxb", true},
                       {"*a*b", "xaxxbc", false}}) {
    EXPECT_EQ(ql::config::glob_match(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
  }
}

}  // namespace
