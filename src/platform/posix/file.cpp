/*
 * Wraps one open descriptor in a movable File and forwards its operations to the descriptor
 * functions of this folder. The openers turn a UniqueFd into a File through NativeHandle, or pass
 * the error on; the other methods unwrap the descriptor again and return the result of the
 * function they call. A File that was moved from holds kNoHandle, which keeps its destructor from
 * closing a descriptor that now belongs to another File.
 */
#include "platform/file.hpp"

#include <unistd.h>

#include <utility>

#include "platform/posix/fd_io.hpp"
#include "platform/posix/file_control.hpp"
#include "platform/posix/file_facts_at.hpp"
#include "platform/posix/native_handle.hpp"
#include "platform/posix/no_follow.hpp"

namespace ql::platform {
namespace {

[[nodiscard]] std::expected<File, OsError> as_file(std::expected<UniqueFd, OsError> fd) {
  if (!fd) return std::unexpected(fd.error());
  return NativeHandle::file(std::move(*fd));
}

}  // namespace

File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, kNoHandle)) {}

File& File::operator=(File&& other) noexcept {
  // Without this test, a self-move would close the descriptor and then keep its number, and the
  // destructor would close that number a second time, perhaps after another file had received it.
  if (this != &other) {
    if (handle_ != kNoHandle) ::close(static_cast<int>(handle_));
    handle_ = std::exchange(other.handle_, kNoHandle);
  }
  return *this;
}

File::~File() {
  if (handle_ != kNoHandle) ::close(static_cast<int>(handle_));
}

std::expected<File, OsError> File::open_read_no_follow(const std::filesystem::path& path) {
  // The platform:: prefix is needed where a member has the same name as the free function: an
  // unqualified call would find the member first.
  return as_file(platform::open_read_no_follow(path));
}

std::expected<File, PathOpenError> File::open_read_without_links(
    const std::filesystem::path& path) {
  auto fd = platform::open_read_without_links(path);
  // as_file cannot serve here, because the error is a PathOpenError and not an OsError.
  if (!fd) return std::unexpected(fd.error());
  return NativeHandle::file(std::move(*fd));
}

std::expected<File, OsError> File::create_new_no_follow(const std::filesystem::path& path) {
  return as_file(platform::create_new_no_follow(path));
}

std::expected<File, OsError> File::create_or_empty_no_follow(const std::filesystem::path& path) {
  return as_file(platform::create_or_empty_no_follow(path));
}

std::expected<File, OsError> File::open_append(const std::filesystem::path& path) {
  return as_file(platform::open_append(path));
}

std::expected<std::size_t, OsError> File::read_some(void* buffer, std::size_t size) const {
  return platform::read_some(NativeHandle::fd(*this), buffer, size);
}

std::expected<std::string, OsError> File::read_to_end(std::size_t limit) const {
  return platform::read_to_end(NativeHandle::fd(*this), limit);
}

std::expected<void, OsError> File::write_all(std::string_view data) const {
  return platform::write_all(NativeHandle::fd(*this), data);
}

std::expected<void, OsError> File::write_all_at(std::string_view data, std::uint64_t offset) const {
  return platform::write_all_at(NativeHandle::fd(*this), data, offset);
}

std::expected<void, OsError> File::copy_rest_to(const File& out) const {
  // Copying starts at this file's current position, so bytes that were read earlier are not
  // copied.
  return platform::copy_to_end(NativeHandle::fd(*this), NativeHandle::fd(out));
}

std::expected<void, OsError> File::resize(std::uint64_t size) const {
  return resize_file(NativeHandle::fd(*this), size);
}

std::expected<void, OsError> File::reserve(std::uint64_t size) const {
  return reserve_file_space(NativeHandle::fd(*this), size);
}

std::expected<bool, OsError> File::try_lock() const {
  // The lock lasts only as long as the descriptor, so the File must be kept alive for as long as
  // the lock is needed.
  return try_lock_file(NativeHandle::fd(*this));
}

std::expected<void, OsError> File::flush() const {
  return sync_file_data(NativeHandle::fd(*this));
}

std::expected<FileFacts, OsError> File::facts() const {
  return open_file_facts(NativeHandle::fd(*this));
}

void File::advise_sequential_read() const {
  platform::advise_sequential_read(NativeHandle::fd(*this));
}

}  // namespace ql::platform
