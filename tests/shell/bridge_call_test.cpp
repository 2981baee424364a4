#include <gtest/gtest.h>

#include <set>

#include "shell/bridge_call.hpp"
#include "shell/plugin_args.hpp"

namespace {

using nlohmann::json;
using ql::shell::read_bridge_call;

constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef";

// Messages as the bridge script writes them (JSON.stringify of {key, id, cmd, bytes, args}),
// and as a page or another frame might post them by hand.
TEST(BridgeCall, OnlyMessagesWithTheKeyAreCallsAndEveryCallWithAnIdIsAnswered) {
  const std::string head = "{\"key\":\"" + std::string(kKey) + "\",\"id\":7,";
  struct Case {
    std::string text;
    bool read;                       // a call that goes on to the router
    std::optional<std::int64_t> id;  // the id a refusal answers; none: nothing to answer
  } cases[] = {
      {head + R"("cmd":"set_ui_locale","bytes":false,"args":{"locale":"de"}})", true, 7},
      {head + R"("cmd":"x"})", true, 7},  // bytes and args may be left out
      // A lone UTF-16 surrogate in the name or in an argument: the JSON cannot be read.
      {head + R"("cmd":"a\ud800","bytes":false,"args":{}})", false, 7},
      {head + R"("cmd":"set_ui_locale","bytes":false,"args":{"locale":"\udc00x"}})", false, 7},
      {head + R"("cmd":"x","bytes":"yes","args":{}})", false, 7},
      {head + R"("cmd":"x","bytes":1,"args":{}})", false, 7},
      {head + R"("cmd":5,"bytes":false,"args":{}})", false, 7},
      {head + R"("bytes":false,"args":{}})", false, 7},
      // Without the key, or with another one: posted by hand, not by the bridge.
      {R"({"id":7,"cmd":"plugin:window|minimize","bytes":false,"args":{}})", false, std::nullopt},
      {R"({"key":"guess","id":7,"cmd":"x"})", false, std::nullopt},
      {R"({"key":"guess","id":7,"cmd":"a\ud800"})", false, std::nullopt},
      {"{\"key\":5,\"id\":7,\"cmd\":\"x\"}", false, std::nullopt},
      // Without a usable id there is no call to answer.
      {"{\"key\":\"" + std::string(kKey) + "\",\"id\":\"7\",\"cmd\":\"x\"}", false, std::nullopt},
      {"{\"key\":\"" + std::string(kKey) + "\",\"id\":1.5,\"cmd\":\"x\"}", false, std::nullopt},
      {"{\"key\":\"" + std::string(kKey) + "\",\"id\":99999999999999999999,\"cmd\":\"x\"}", false,
       std::nullopt},
      {"[1,2]", false, std::nullopt},
      {"", false, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto call = read_bridge_call(c.text, kKey);
    EXPECT_EQ(call.has_value(), c.read) << c.text;
    if (call) {
      EXPECT_EQ(call->id, 7);
      EXPECT_TRUE(call->args.is_object());
    } else {
      EXPECT_EQ(call.error().id, c.id) << c.text;
      if (c.id) {
        EXPECT_FALSE(call.error().error.empty());
      }
    }
  }
  // A bridge without a key takes nothing.
  EXPECT_FALSE(read_bridge_call(R"({"key":"","id":1,"cmd":"x"})", "").has_value());
}

TEST(BridgeCall, KeysAreFreshAndLong) {
  std::set<std::string> keys;
  for (int i = 0; i < 20; ++i) keys.insert(ql::shell::new_bridge_key());
  EXPECT_EQ(keys.size(), 20u);
  EXPECT_EQ(keys.begin()->size(), 32u);
}

// Plugin arguments are read as strictly as the commands', with the commands' texts; a missing
// key or null leaves the operation's default.
TEST(PluginArgs, MismatchesGiveTheCommandsTexts) {
  using namespace ql::shell;
  const json args = {{"label", 5},      {"title", "t"}, {"directory", "yes"},
                     {"value", 1.5},    {"code", -3},   {"big", 1u << 31},
                     {"none", nullptr}, {"flag", true}, {"float_code", 1.0}};
  EXPECT_EQ(read_plugin_string(args, "is_maximized", "label").error(),
            "invalid args `label` for command `is_maximized`: invalid type: integer `5`, expected "
            "a string");
  EXPECT_EQ(read_plugin_boolean(args, "open", "directory").error(),
            "invalid args `directory` for command `open`: invalid type: string \"yes\", expected a "
            "boolean");
  EXPECT_EQ(read_plugin_number(args, "set_webview_zoom", "title").error(),
            "invalid args `title` for command `set_webview_zoom`: invalid type: string \"t\", "
            "expected f64");
  EXPECT_EQ(read_plugin_i32(args, "exit", "big").error(),
            "invalid args `big` for command `exit`: invalid value: integer `2147483648`, expected "
            "i32");
  EXPECT_EQ(read_plugin_i32(args, "exit", "float_code").error(),
            "invalid args `float_code` for command `exit`: invalid type: floating point `1.0`, "
            "expected i32");
  EXPECT_EQ(read_plugin_string(args, "message", "title").value(), "t");
  EXPECT_EQ(read_plugin_boolean(args, "open", "flag").value(), true);
  EXPECT_EQ(read_plugin_number(args, "set_webview_zoom", "value").value(), 1.5);
  EXPECT_EQ(read_plugin_number(args, "set_webview_zoom", "code").value(), -3.0);
  EXPECT_EQ(read_plugin_i32(args, "exit", "code").value(), -3);
  for (const char* key : {"missing", "none"}) {
    EXPECT_EQ(read_plugin_string(args, "x", key).value(), std::nullopt);
    EXPECT_EQ(read_plugin_boolean(args, "x", key).value(), std::nullopt);
    EXPECT_EQ(read_plugin_i32(args, "x", key).value(), std::nullopt);
  }
  EXPECT_EQ(read_plugin_string(json("not an object"), "x", "label").value(), std::nullopt);
  EXPECT_EQ(missing_plugin_arg("open_url", "url"),
            "invalid args `url` for command `open_url`: command open_url missing required key url");
}

}  // namespace
