// Fuzz target for the game-session answers and a session folder's metadata.json: no input may
// crash the readers; an exchange code read is never empty; a metadata file that reads gives the
// same record each time it is read.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "launch/session_history.hpp"
#include "launch/session_request.hpp"

namespace {

struct SessionFolder {
  std::filesystem::path path = std::filesystem::temp_directory_path() /
                               ("ql-session-fuzz-" + std::to_string(static_cast<long>(::getpid())));
  SessionFolder() { std::filesystem::create_directories(path); }
  ~SessionFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

const std::filesystem::path& session_folder() {
  static const SessionFolder folder;
  return folder.path;
}

void write_metadata(std::string_view text) {
  std::ofstream(session_folder() / "metadata.json", std::ios::binary | std::ios::trunc) << text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ql;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)launch::read_server_status(text);
  if (auto code = launch::read_game_session_response(text); code && code->empty()) std::abort();
  (void)launch::parse_runtime_release_version(text);

  write_metadata(text);
  if (auto record = launch::read_session_metadata(session_folder())) {
    const auto again = launch::read_session_metadata(session_folder());
    if (!again || !(*again == *record)) std::abort();
  }
  return 0;
}
