/*
 * Keeps one number on disk, the highest manifest sequence accepted so far, and turns down a
 * sequence below it. Reading works out where the file is without touching the folder, while
 * accepting goes through path(), which creates the folder. The comparison is made twice, the
 * second time under the mutex, and the file is rewritten only when the number grows.
 */
#include "runtime/rollback_store.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

#include "config/app_context.hpp"
#include "platform/atomic_file.hpp"
#include "runtime/signed_manifest.hpp"

namespace ql::runtime {

namespace {

constexpr char kRollbackRejected[] = "Zodud manifest rollback was rejected.";

}  // namespace

std::expected<std::filesystem::path, std::string> RollbackStore::path() const {
  const auto roaming = folders_.roaming_app_data();
  if (!roaming) return std::unexpected("Couldn't resolve Zodud storage.");
  const auto folder = *roaming / std::string(config::kIdentifier);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec || !std::filesystem::is_directory(folder, ec)) {
    return std::unexpected("Couldn't create Zodud storage.");
  }
  return folder / kRollbackFileName;
}

std::uint64_t RollbackStore::load_from(const std::filesystem::path& file) const {
  std::ifstream in(file, std::ios::binary);
  if (!in) return 0;
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return read_rollback_state(text).value_or(0);
}

std::uint64_t RollbackStore::load() const {
  const auto roaming = folders_.roaming_app_data();
  if (!roaming) return 0;
  return load_from(*roaming / std::string(config::kIdentifier) / kRollbackFileName);
}

std::expected<void, std::string> RollbackStore::accept(std::uint64_t sequence) {
  // This early look refuses an older sequence before path() creates a folder.
  if (sequence < load()) return std::unexpected(kRollbackRejected);
  const auto file = path();
  if (!file) return std::unexpected(file.error());

  const std::lock_guard lock(mutex_);
  // Read again under the lock, since another accept may have raised the number meanwhile. With 7
  // stored, 6 is refused, 7 passes without a write and 8 is written.
  const std::uint64_t stored = load_from(*file);
  if (sequence < stored) return std::unexpected(kRollbackRejected);
  if (sequence == stored) return {};
  if (!platform::replace_file(*file, write_rollback_state(sequence), ".tmp")) {
    return std::unexpected("Couldn't commit Zodud state.");
  }
  return {};
}

}  // namespace ql::runtime
