#include "platform/spawn.hpp"

#include <windows.h>

#include <filesystem>
#include <string>

#include "platform/windows/command_line.hpp"
#include "platform/windows/file_io.hpp"
#include "platform/windows/wide_text.hpp"

namespace ql::platform {
namespace {

bool is_program_file(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The program `name` names: a name with a folder in it as it stands; a bare name is looked up in
// the folders of PATH only (never the working folder or the launcher's own), as it is and with
// ".exe" added when it has no extension.
std::expected<std::filesystem::path, OsError> find_program(const std::string& name) {
  const std::filesystem::path given(to_wide(name));
  if (given.has_parent_path()) {
    if (is_program_file(given)) return given;
    return os_failure_code(ERROR_FILE_NOT_FOUND);
  }
  const DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  std::wstring folders(size, L'\0');
  if (size == 0 || GetEnvironmentVariableW(L"PATH", folders.data(), size) == 0)
    return os_failure_code(ERROR_FILE_NOT_FOUND);
  folders.resize(folders.find(L'\0'));
  std::size_t start = 0;
  while (start <= folders.size()) {
    std::size_t end = folders.find(L';', start);
    if (end == std::wstring::npos) end = folders.size();
    std::wstring folder = folders.substr(start, end - start);
    start = end + 1;
    if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"')
      folder = folder.substr(1, folder.size() - 2);
    if (folder.empty() || !std::filesystem::path(folder).is_absolute()) continue;
    std::filesystem::path candidate = std::filesystem::path(folder) / given;
    if (is_program_file(candidate)) return candidate;
    if (!given.has_extension()) {
      candidate += L".exe";
      if (is_program_file(candidate)) return candidate;
    }
  }
  return os_failure_code(ERROR_FILE_NOT_FOUND);
}

}  // namespace

std::expected<void, OsError> start_program(std::vector<std::string> argv) {
  if (argv.empty()) return os_failure_code(ERROR_INVALID_PARAMETER);
  const auto program = find_program(argv[0]);
  if (!program) return std::unexpected(program.error());
  auto command_line =
      build_command_line(*program, std::vector<std::string>(argv.begin() + 1, argv.end()));
  if (!command_line) return std::unexpected(command_line.error());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  // No handle of the launcher is inherited; the program gets this process's environment.
  if (!CreateProcessW(program->c_str(), command_line->data(), nullptr, nullptr, FALSE,
                      CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup, &started))
    return last_failure();
  // The program runs on its own: nothing waits for it, and Windows keeps no zombie.
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return {};
}

}  // namespace ql::platform
