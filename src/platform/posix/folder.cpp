/*
 * Wraps an open folder descriptor in a movable Folder and carries out operations on its entries by
 * passing that descriptor and an entry name to the functions of this folder. Working from the
 * descriptor keeps later calls on the same folder even when its path is renamed or replaced in the
 * meantime. Descriptors that come back are wrapped as a File or a Folder, which then closes them;
 * errors are passed on unchanged.
 */
#include "platform/folder.hpp"

#include <unistd.h>

#include <utility>

#include "platform/posix/atomic_file_at.hpp"
#include "platform/posix/file_control.hpp"
#include "platform/posix/file_facts_at.hpp"
#include "platform/posix/native_handle.hpp"
#include "platform/posix/no_follow.hpp"

namespace ql::platform {
namespace {

[[nodiscard]] std::expected<Folder, OsError> as_folder(std::expected<UniqueFd, OsError> fd) {
  if (!fd) return std::unexpected(fd.error());
  return NativeHandle::folder(std::move(*fd));
}

[[nodiscard]] std::expected<File, OsError> as_file(std::expected<UniqueFd, OsError> fd) {
  if (!fd) return std::unexpected(fd.error());
  return NativeHandle::file(std::move(*fd));
}

}  // namespace

Folder::Folder(Folder&& other) noexcept : handle_(std::exchange(other.handle_, kNoHandle)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
  // A self-move must leave the handle alone: closing it first would leave this Folder with the
  // number of a closed descriptor.
  if (this != &other) {
    if (handle_ != kNoHandle) ::close(static_cast<int>(handle_));
    handle_ = std::exchange(other.handle_, kNoHandle);
  }
  return *this;
}

Folder::~Folder() {
  if (handle_ != kNoHandle) ::close(static_cast<int>(handle_));
}

std::expected<Folder, OsError> Folder::open(const std::filesystem::path& path) {
  return as_folder(platform::open_folder(path));
}

std::expected<Folder, OsError> Folder::duplicate() const {
  // The copy has a descriptor of its own, so either Folder may be destroyed first.
  return as_folder(platform::duplicate(NativeHandle::fd(*this)));
}

std::expected<Folder, OsError> Folder::open_folder(const std::string& name) const {
  return as_folder(open_folder_at(NativeHandle::fd(*this), name));
}

std::expected<void, OsError> Folder::make_folder(const std::string& name) const {
  return make_folder_at(NativeHandle::fd(*this), name);
}

std::expected<File, OsError> Folder::open_file(const std::string& name, WriteOpen how) const {
  return as_file(open_file_at(NativeHandle::fd(*this), name, how));
}

std::expected<File, OsError> Folder::open_read(const std::string& name) const {
  return as_file(open_read_at(NativeHandle::fd(*this), name));
}

std::expected<FileFacts, OsError> Folder::entry_facts(const std::string& name) const {
  return entry_facts_at(NativeHandle::fd(*this), name);
}

std::expected<void, OsError> Folder::remove_entry(const std::string& name) const {
  return remove_entry_at(NativeHandle::fd(*this), name);
}

std::expected<void, OsError> Folder::remove_tree(const std::string& name) const {
  return remove_tree_at(NativeHandle::fd(*this), name);
}

std::expected<void, OsError> Folder::rename(const std::string& from, const Folder& to_folder,
                                            const std::string& to) const {
  // Each name is looked up in its own folder, `from` in this one and `to` in `to_folder`; passing
  // this Folder as `to_folder` renames within it.
  return rename_at(NativeHandle::fd(*this), from, NativeHandle::fd(to_folder), to);
}

std::expected<void, OsError> Folder::replace_file(const std::string& name, std::string_view content,
                                                  std::string_view temp_suffix) const {
  return replace_file_at(NativeHandle::fd(*this), name, content, temp_suffix);
}

std::expected<void, OsError> Folder::replace_with_own_copy(const std::string& name,
                                                           bool keep_content) const {
  // The new file is first built in this folder under `name` plus ".relink", and an entry already
  // there is deleted: for "a.txt" that is "a.txt.relink". Callers must not keep anything of their
  // own under such a name.
  return replace_with_own_copy_at(NativeHandle::fd(*this), name, keep_content);
}

std::expected<void, OsError> Folder::flush() const {
  // The handle may not be open for reading: the folder is flushed through one that is.
  auto self = open_read_at(NativeHandle::fd(*this), ".");
  if (!self) return std::unexpected(self.error());
  // Syncing the folder itself makes changes to its entries durable, such as a new or renamed name;
  // the content of the files needs File::flush. The second descriptor lives in `self` and is
  // closed on return.
  return sync_file_data(self->get());
}

std::expected<void, OsError> Folder::flush_file_system() const {
  return sync_file_system(NativeHandle::fd(*this));
}

}  // namespace ql::platform
