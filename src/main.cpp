// The launcher's process entry. Until the desktop shell is assembled this starts the core only:
// it reads one command per line from standard input as {"cmd": name, "args": {...}} and prints
// each reply as one JSON line {"ok": value} or {"error": text}.
#include <iostream>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "app/dispatcher.hpp"
#include "app/state.hpp"
#include "config/settings.hpp"
#include "platform/clock.hpp"
#include "platform/folders.hpp"

int main() {
  using namespace ql;
  const config::Settings settings = config::production_settings();
  auto folders = platform::system_known_folders();
  app::TaskRuntime runtime;
  app::App application{&settings, &app::process_state(), &runtime,
                       nullptr,   folders.get(),         &platform::system_clock()};

  std::mutex out_mutex;
  auto print = [&](const nlohmann::json& line) {
    std::lock_guard lock(out_mutex);
    std::cout << line.dump() << std::endl;
  };
  std::cerr << "Quellmark Launcher 0.1.79 (core only: one command per line on standard input)\n";
  for (std::string line; std::getline(std::cin, line);) {
    if (line.empty()) continue;
    const auto request = nlohmann::json::parse(line, nullptr, false);
    if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
      print({{"error", "expected {\"cmd\": name, \"args\": {...}}"}});
      continue;
    }
    app::Invocation call{request["cmd"].get<std::string>(),
                         request.value("args", nlohmann::json::object()), false,
                         [&print](std::expected<nlohmann::json, std::string> r) {
                           if (r)
                             print({{"ok", *r}});
                           else
                             print({{"error", r.error()}});
                         }};
    const std::string name = call.name;
    if (!app::dispatch_command(application, std::move(call))) {
      print({{"error", app::command_not_found(name)}});
    }
  }
  runtime.shutdown();
  return 0;
}
