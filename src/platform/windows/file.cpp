/*
 * Carries out the File operations with Win32 handles. The openers hold a new handle in a
 * UniqueHandle until it has passed its checks, so an early return closes it, and then hand it to a
 * File through NativeHandle. The other methods take the handle out again and pass it to the free
 * functions that do the work. The openers differ mainly in how they treat a link and an entry that
 * already exists.
 */
#include "platform/file.hpp"

#include <windows.h>

#include <utility>

#include "platform/windows/file_io.hpp"
#include "platform/windows/native_handle.hpp"
#include "platform/windows/no_follow.hpp"

namespace ql::platform {
namespace {

// Opens `path` itself (a reparse point at its end is opened, not followed) and refuses it when it
// is one.
std::expected<File, OsError> open_path_no_follow(const std::filesystem::path& path, DWORD access,
                                                 DWORD disposition, DWORD flags) {
  // Read access to the attributes is added because write access alone does not include it, and the
  // opened handle is examined next. Asking the handle and not the path means that a later change
  // of the name cannot alter the answer.
  UniqueHandle file(CreateFileW(path.c_str(), access | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                disposition, flags | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return last_failure();
  if (auto plain = refuse_reparse_point(file.get()); !plain) return std::unexpected(plain.error());
  return NativeHandle::file(std::move(file));
}

}  // namespace

// The source is left with kNoHandle, so its destructor closes nothing and the handle has one
// owner.
File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, kNoHandle)) {}

File& File::operator=(File&& other) noexcept {
  // Without this test a move onto itself would close the handle and then keep its dead value.
  if (this != &other) {
    if (handle_ != kNoHandle) close_native_handle(handle_);
    handle_ = std::exchange(other.handle_, kNoHandle);
  }
  return *this;
}

File::~File() {
  if (handle_ != kNoHandle) close_native_handle(handle_);
}

// CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS.
std::expected<File, OsError> File::open_read_no_follow(const std::filesystem::path& path) {
  // Folders open as they do on POSIX; reading one then fails.
  return open_path_no_follow(path, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
}

std::expected<File, PathOpenError> File::open_read_without_links(
    const std::filesystem::path& path) {
  // The platform:: prefix is needed here and in the methods below that share a name with a free
  // function: the bare name would find the member itself.
  auto file = platform::open_read_without_links(path);
  if (!file) return std::unexpected(file.error());
  return NativeHandle::file(std::move(*file));
}

std::expected<File, OsError> File::create_new_no_follow(const std::filesystem::path& path) {
  // CREATE_NEW fails on any entry at the name, a link too.
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, kShareAll,
                                nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  // No check for a reparse point follows, since success means this call made the entry.
  if (!file) return last_failure();
  return NativeHandle::file(std::move(file));
}

std::expected<File, OsError> File::create_or_empty_no_follow(const std::filesystem::path& path) {
  // OPEN_ALWAYS leaves an existing file's content alone. CREATE_ALWAYS would empty it during the
  // open, before the check for a link.
  auto file = open_path_no_follow(path, GENERIC_WRITE, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  if (!file) return file;
  // Emptied only once it is known not to be a link.
  if (auto emptied = file->resize(0); !emptied) return std::unexpected(emptied.error());
  return file;
}

// Unlike the no-follow openers, this one goes through a link at the end of the path and appends to
// its target.
std::expected<File, OsError> File::open_append(const std::filesystem::path& path) {
  // A handle with append access but no write access writes at the end only.
  UniqueHandle file(CreateFileW(path.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                kShareAll, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return last_failure();
  return NativeHandle::file(std::move(file));
}

std::expected<std::size_t, OsError> File::read_some(void* buffer, std::size_t size) const {
  return platform::read_some(NativeHandle::handle(*this), buffer, size);
}

std::expected<std::string, OsError> File::read_to_end(std::size_t limit) const {
  return platform::read_to_end(NativeHandle::handle(*this), limit);
}

std::expected<void, OsError> File::write_all(std::string_view data) const {
  return platform::write_all(NativeHandle::handle(*this), data);
}

std::expected<void, OsError> File::write_all_at(std::string_view data, std::uint64_t offset) const {
  return platform::write_all_at(NativeHandle::handle(*this), data, offset);
}

// Copying starts at the current position of each file and moves both, so what was already read
// from this one is not copied.
std::expected<void, OsError> File::copy_rest_to(const File& out) const {
  return copy_to_end(NativeHandle::handle(*this), NativeHandle::handle(out));
}

std::expected<void, OsError> File::resize(std::uint64_t size) const {
  return resize_file(NativeHandle::handle(*this), size);
}

std::expected<void, OsError> File::reserve(std::uint64_t size) const {
  return reserve_file_space(NativeHandle::handle(*this), size);
}

// The lock belongs to this open handle, so the File must be kept for as long as the lock is
// needed; closing it lets the lock go.
std::expected<bool, OsError> File::try_lock() const {
  return try_lock_file(NativeHandle::handle(*this));
}

std::expected<void, OsError> File::flush() const {
  return flush_file(NativeHandle::handle(*this));
}

std::expected<FileFacts, OsError> File::facts() const {
  return handle_facts(NativeHandle::handle(*this));
}

void File::advise_sequential_read() const {
  // Windows takes the hint only when the file is opened (FILE_FLAG_SEQUENTIAL_SCAN).
}

}  // namespace ql::platform
