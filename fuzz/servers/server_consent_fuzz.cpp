// Fuzz target for local-server-consent.json: whatever the file holds, loading it never crashes
// and gives a set whose written text loads back as the same set.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "servers/local_warning.hpp"

namespace {

// A folder of this run, removed when the program ends.
struct ConsentFolder {
  std::filesystem::path path = std::filesystem::temp_directory_path() /
                               ("ql-consent-fuzz-" + std::to_string(static_cast<long>(::getpid())));
  ConsentFolder() { std::filesystem::create_directories(path); }
  ~ConsentFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

const std::filesystem::path& consent_folder() {
  static const ConsentFolder folder;
  return folder.path;
}

void write_consent(const std::string& text) {
  std::ofstream(consent_folder() / std::string(ql::servers::kConsentFileName),
                std::ios::binary | std::ios::trunc)
      << text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ql::servers;
  write_consent(std::string(reinterpret_cast<const char*>(data), size));
  const RememberedSet remembered = load_local_server_consent(consent_folder());
  write_consent(consent_file_text(remembered));
  if (load_local_server_consent(consent_folder()) != remembered) std::abort();
  return 0;
}
