// A child program for the platform tests, built for Linux and for Windows. What it does is
// named by its first argument:
//   argv <file> <arguments...>  writes the arguments it received to <file>, each followed by NUL
//   env <file>                  writes its environment entries to <file>, each followed by NUL
//   mark <file> <code>          creates <file>, then exits with <code>
//   exit <code>                 exits with <code>
//   sleep                       sleeps until it is ended
//   talk <port> <text>          connects to 127.0.0.1:<port>, sends <text>, ends its sending and
//                               exits with 0 when the answer until the close is "heard <text>"
//   hold <program> <pid-file>   starts "<program> sleep" held in a game job of its own, releases
//                               it, writes its process id to <pid-file> and sleeps until it is
//                               ended, the way the launcher holds the game
// Files are written beside their name and renamed into place, so a reader never sees half.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "loopback_client.hpp"
#include "platform/game_job.hpp"

#ifdef _WIN32
#include <windows.h>
#else
extern char** environ;
#endif

namespace {

namespace fs = std::filesystem;

void write_whole_file(const fs::path& target, const std::string& text) {
  const fs::path partial = fs::path(target.native() + fs::path(".partial").native());
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << text;
  }
  fs::rename(partial, target);
}

// A path given as UTF-8 text.
fs::path path_of(const std::string& text) {
#ifdef _WIN32
  const int length = static_cast<int>(text.size());
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), length, wide.data(), size);
  return fs::path(wide);
#else
  return fs::path(text);
#endif
}

[[noreturn]] void sleep_forever() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

std::vector<std::string> environment_entries() {
  std::vector<std::string> entries;
#ifdef _WIN32
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    const int length = static_cast<int>(std::wcslen(entry));
    const int size = WideCharToMultiByte(CP_UTF8, 0, entry, length, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, entry, length, text.data(), size, nullptr, nullptr);
    entries.push_back(std::move(text));
  }
  FreeEnvironmentStringsW(block);
#else
  for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
#endif
  return entries;
}

std::string joined_with_nul(const std::vector<std::string>& parts) {
  std::string text;
  for (const auto& part : parts) {
    text += part;
    text += '\0';
  }
  return text;
}

int hold(const fs::path& program, const fs::path& pid_file) {
  ql::platform::ProcessJobs jobs;
  auto game = jobs.start_held({.executable = program,
                               .arguments = {"sleep"},
                               .environment = environment_entries(),
                               .working_folder = program.parent_path()});
  if (!game || !jobs.bind(*game, ql::platform::JobKind::game) || !game->resume()) return 1;
  write_whole_file(pid_file, std::to_string(game->pid()));
  sleep_forever();
}

int run(const std::vector<std::string>& args) {
  if (args.empty()) return 2;
  const std::string& mode = args[0];
  if (mode == "argv" && args.size() >= 2) {
    write_whole_file(path_of(args[1]),
                     joined_with_nul(std::vector<std::string>(args.begin() + 2, args.end())));
    return 0;
  }
  if (mode == "env" && args.size() == 2) {
    write_whole_file(path_of(args[1]), joined_with_nul(environment_entries()));
    return 0;
  }
  if (mode == "mark" && args.size() == 3) {
    write_whole_file(path_of(args[1]), "ran");
    return std::atoi(args[2].c_str());
  }
  if (mode == "exit" && args.size() == 2) return std::atoi(args[1].c_str());
  if (mode == "sleep") sleep_forever();
  if (mode == "talk" && args.size() == 3) {
    ql::testing::LoopbackClient client(static_cast<std::uint16_t>(std::atoi(args[1].c_str())));
    if (!client.connected() || !client.send_text(args[2])) return 3;
    client.finish_sending();
    return client.receive_to_end() == "heard " + args[2] ? 0 : 4;
  }
  if (mode == "hold" && args.size() == 3) return hold(path_of(args[1]), path_of(args[2]));
  return 2;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const int length = static_cast<int>(std::wcslen(argv[i]));
    const int size = WideCharToMultiByte(CP_UTF8, 0, argv[i], length, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, argv[i], length, text.data(), size, nullptr, nullptr);
    args.push_back(std::move(text));
  }
  return run(args);
}
#else
int main(int argc, char** argv) {
  return run(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
