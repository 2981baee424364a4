// A message posted to the bridge's message handler, and the plugin argument readers over every
// argument it carries, under the names of the plugin operations.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/bridge_call.hpp"
#include "shell/plugin_args.hpp"

namespace {

constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef";

void read_arguments(const nlohmann::json& args) {
  if (!args.is_object()) return;
  for (const auto& [key, value] : args.items()) {
    (void)ql::shell::read_plugin_string(args, "message", key);
    (void)ql::shell::read_plugin_boolean(args, "open", key);
    (void)ql::shell::read_plugin_number(args, "set_webview_zoom", key);
    (void)ql::shell::read_plugin_i32(args, "exit", key);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto call = ql::shell::read_bridge_call(text, kKey)) {
    read_arguments(call->args);
  } else if (call.error().id) {
    (void)call.error().error.size();
  }
  // The same bytes as arguments alone.
  read_arguments(nlohmann::json::parse(text, nullptr, false));
  return 0;
}
