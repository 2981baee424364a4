// A stand-in for the game executable. It records what it was started with to the file named by
// QL_FAKE_GAME_RECORD (JSON: arguments, environment, the GameUserSettings.ini it finds under
// LOCALAPPDATA or null, its working folder and the monotonic time it started at), then exits
// with QL_FAKE_GAME_EXIT (default 0) after QL_FAKE_GAME_DELAY_MS milliseconds (default 0), or
// never when that is "forever". When QL_FAKE_GAME_STOP_FILE names a file, it also exits as soon
// as that file exists, and without a delay of its own waits for it alone: a test tells the game
// when to close. QL_FAKE_GAME_EXIT_RECORD names a file that receives the monotonic time just
// before it exits. With QL_FAKE_GAME_SIGNAL=N it crashes by signal N instead of exiting.
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::int64_t monotonic_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

const char* env_or(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

// Written beside the target and renamed over it, so a reader never sees half a record.
void write_whole(const fs::path& target, const std::string& text) {
  const fs::path temp = target.string() + ".partial";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
  }
  fs::rename(temp, target);
}

nlohmann::json settings_file() {
  const char* local = std::getenv("LOCALAPPDATA");
  if (local == nullptr) return nullptr;
  const fs::path path =
      fs::path(local) / "Tessel" / "Saved" / "Config" / "WindowsClient" / "GameUserSettings.ini";
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Returns once `stop_file` exists, or once the delay (milliseconds, or "forever") has passed.
void wait_for_stop_file(const fs::path& stop_file, const std::string& delay) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atoll(delay.c_str()));
  std::error_code ignored;
  while (!fs::exists(stop_file, ignored)) {
    if (delay != "forever" && std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t started = monotonic_ns();
  if (const char* record = std::getenv("QL_FAKE_GAME_RECORD")) {
    nlohmann::json arguments = nlohmann::json::array();
    for (int i = 1; i < argc; ++i) arguments.push_back(argv[i]);
    nlohmann::json environment = nlohmann::json::object();
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const auto equals = entry.find('=');
      environment[entry.substr(0, equals)] =
          equals == std::string::npos ? "" : entry.substr(equals + 1);
    }
    const nlohmann::json out = {{"arguments", arguments},
                                {"environment", environment},
                                {"settingsFile", settings_file()},
                                {"workingFolder", fs::current_path().string()},
                                {"startedAtNs", started}};
    write_whole(record, out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  const char* stop_file = std::getenv("QL_FAKE_GAME_STOP_FILE");
  const std::string delay = env_or("QL_FAKE_GAME_DELAY_MS", stop_file != nullptr ? "forever" : "0");
  if (stop_file != nullptr) {
    wait_for_stop_file(stop_file, delay);
  } else if (delay == "forever") {
    for (;;) ::pause();
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoll(delay.c_str())));
  }
  if (const int signal = std::atoi(env_or("QL_FAKE_GAME_SIGNAL", "0")); signal > 0) {
    // A crash: the signal's own default action, not a sanitizer's report.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
  }
  const int code = std::atoi(env_or("QL_FAKE_GAME_EXIT", "0"));
  if (const char* exit_record = std::getenv("QL_FAKE_GAME_EXIT_RECORD")) {
    write_whole(exit_record, std::to_string(monotonic_ns()));
  }
  // Leak checks of a sanitized build must not delay or change the exit.
  ::_exit(code);
}
