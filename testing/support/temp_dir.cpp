/*
 * Makes a folder with a name of its own under the system's temporary path and removes it again. A
 * name joins the prefix, a random number and a process-wide counter; up to 100 are tried.
 */
#include "testing/support/temp_dir.hpp"

#include <atomic>
#include <random>
#include <stdexcept>
#include <string>

namespace ql::testing {

TempDir::TempDir(std::string_view prefix) {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  const auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = base / (std::string(prefix) + "-" + std::to_string(rd()) + "-" +
                             std::to_string(counter.fetch_add(1)));
    std::error_code ec;
    // True only when the folder is new, so one that already exists is never taken over.
    if (std::filesystem::create_directory(candidate, ec)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("could not create a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace ql::testing
