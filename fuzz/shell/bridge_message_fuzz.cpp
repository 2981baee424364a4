// A message posted to the bridge's message handler, as the shell handles it: the call is read,
// passes the gate and the router, and a plugin operation reads its arguments with the strict
// plugin readers (every reader over every argument, under the operations' names). Every message
// that names a call must be answered exactly once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/ui_access.hpp"
#include "shell/bridge_call.hpp"
#include "shell/ipc_router.hpp"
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

const ql::shell::IpcRouter& router() {
  static const ql::config::UiAccessTable table = ql::config::build_ui_access_table();
  static const ql::shell::IpcRouter instance = [] {
    ql::shell::IpcRouter r(
        table, [](std::string, nlohmann::json args, bool, ql::shell::Responder respond) {
          read_arguments(args);
          respond(nullptr);
          return true;
        });
    for (const char* op : {"is_maximized", "inner_size", "start_dragging", "title"}) {
      r.add_operation("window", op, [op](const ql::shell::PluginCall& call, auto respond) {
        const auto label = ql::shell::read_plugin_string(call.args, op, "label");
        respond(label ? ql::shell::Outcome(nullptr) : std::unexpected(label.error()));
      });
    }
    r.add_operation("dialog", "open", [](const ql::shell::PluginCall& call, auto respond) {
      read_arguments(call.args);
      respond(nullptr);
    });
    return r;
  }();
  return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto call = ql::shell::read_bridge_call(text, kKey);
  if (call) {
    int answers = 0;
    router().handle(call->cmd, std::move(call->args), call->bytes, "main", {},
                    [&answers](ql::shell::Outcome) { ++answers; });
    if (answers != 1) std::abort();
  } else if (call.error().id && call.error().error.empty()) {
    std::abort();  // a refused call is answered with a sentence
  }
  // The same bytes as arguments alone.
  read_arguments(nlohmann::json::parse(text, nullptr, false));
  return 0;
}
