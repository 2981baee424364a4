#include "platform/folder.hpp"

#include <windows.h>

#include <string_view>
#include <utility>

#include "platform/windows/file_io.hpp"
#include "platform/windows/native_handle.hpp"
#include "platform/windows/no_follow.hpp"
#include "platform/windows/wide_text.hpp"

namespace ql::platform {
namespace {

constexpr DWORD kFolderAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

bool is_missing(const OsError& error) {
  return is_os_failure(error, OsFailure::not_found);
}

// Opens the entry `name` of `dir` for removal or renaming; a folder only when `folder_too`.
std::expected<UniqueHandle, OsError> open_to_remove(HANDLE dir, const std::wstring& name,
                                                    bool folder_too) {
  auto entry = open_entry(dir, name, {.access = DELETE});
  if (!entry) return entry;
  const auto info = attribute_tag(entry->get());
  if (!info) return std::unexpected(info.error());
  if (!folder_too && is_folder(*info) && !is_reparse_point(*info))
    return os_failure_code(kErrorFolderNotSupported);
  return entry;
}

// Writes `content` to a new file "<name><suffix>" beside `name`, or a copy of `name` when
// `copy_of_name`, and renames it over `name`. The new file is flushed first; on failure it goes.
// With `write_through` the new file is opened with FILE_FLAG_WRITE_THROUGH, which makes the
// rename through its handle durable when it returns, as MOVEFILE_WRITE_THROUGH does for a move.
std::expected<void, OsError> put_in_place(HANDLE dir, const std::wstring& name,
                                          const std::wstring& temporary, std::string_view content,
                                          bool copy_of_name, bool write_through) {
  // A leftover temporary file (or a link planted in its place) goes first; CREATE_NEW then
  // refuses to write through anything that appears at the name in between.
  if (auto old = open_to_remove(dir, temporary, false)) (void)remove_open_entry(old->get());
  auto file =
      open_entry(dir, temporary,
                 {.access = GENERIC_WRITE | DELETE,
                  .disposition = CREATE_NEW,
                  .flags = FILE_ATTRIBUTE_NORMAL | (write_through ? FILE_FLAG_WRITE_THROUGH : 0u)});
  if (!file) return std::unexpected(file.error());
  std::expected<void, OsError> done;
  if (copy_of_name) {
    auto source = open_entry(dir, name, {.access = GENERIC_READ, .flags = 0});
    if (!source) {
      done = std::unexpected(source.error());
    } else if (done = refuse_reparse_point(source->get()); done) {
      done = copy_to_end(source->get(), file->get());
    }
  } else {
    done = write_all(file->get(), content);
  }
  if (done) done = flush_file(file->get());
  if (done) done = rename_open_entry(file->get(), dir, name);
  if (!done) (void)remove_open_entry(file->get());
  return done;
}

}  // namespace

Folder::Folder(Folder&& other) noexcept : handle_(std::exchange(other.handle_, kNoHandle)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    if (handle_ != kNoHandle) close_native_handle(handle_);
    handle_ = std::exchange(other.handle_, kNoHandle);
  }
  return *this;
}

Folder::~Folder() {
  if (handle_ != kNoHandle) close_native_handle(handle_);
}

std::expected<Folder, OsError> Folder::open(const std::filesystem::path& path) {
  UniqueHandle folder(CreateFileW(path.c_str(), kFolderAccess, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!folder) return last_failure();
  const auto info = attribute_tag(folder.get());
  if (!info) return std::unexpected(info.error());
  if (!is_folder(*info)) return os_failure_code(ERROR_DIRECTORY);
  return NativeHandle::folder(std::move(folder));
}

std::expected<Folder, OsError> Folder::duplicate() const {
  HANDLE copy = INVALID_HANDLE_VALUE;
  if (!DuplicateHandle(GetCurrentProcess(), NativeHandle::handle(*this), GetCurrentProcess(), &copy,
                       0, FALSE, DUPLICATE_SAME_ACCESS))
    return last_failure();
  return NativeHandle::folder(UniqueHandle(copy));
}

std::expected<Folder, OsError> Folder::open_folder(const std::string& name) const {
  auto folder = open_entry(NativeHandle::handle(*this), to_wide(name), {.access = kFolderAccess});
  if (!folder) return std::unexpected(folder.error());
  if (auto plain = refuse_reparse_point(folder->get()); !plain)
    return std::unexpected(plain.error());
  const auto info = attribute_tag(folder->get());
  if (!info) return std::unexpected(info.error());
  if (!is_folder(*info)) return os_failure_code(ERROR_DIRECTORY);
  return NativeHandle::folder(std::move(*folder));
}

std::expected<void, OsError> Folder::make_folder(const std::string& name) const {
  const auto base = final_path(NativeHandle::handle(*this));
  if (!base) return std::unexpected(base.error());
  std::wstring path = *base;
  if (path.back() != L'\\') path += L'\\';
  path += to_wide(name);
  if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
    return last_failure();
  return {};
}

std::expected<File, OsError> Folder::open_file(const std::string& name, WriteOpen how) const {
  const std::wstring wide = to_wide(name);
  // A handle with append access but no write access writes at the end only; it cannot cut the
  // file, so emptying goes through a handle of its own first.
  const DWORD access = how.append ? FILE_APPEND_DATA | SYNCHRONIZE : GENERIC_WRITE;
  const DWORD disposition = how.create ? OPEN_ALWAYS : OPEN_EXISTING;
  auto file = open_entry(NativeHandle::handle(*this), wide,
                         {.access = access, .disposition = disposition, .flags = 0});
  if (!file) return std::unexpected(file.error());
  if (auto plain = refuse_reparse_point(file->get()); !plain) return std::unexpected(plain.error());
  if (how.truncate) {
    if (how.append) {
      auto cutter =
          open_entry(NativeHandle::handle(*this), wide, {.access = GENERIC_WRITE, .flags = 0});
      if (!cutter) return std::unexpected(cutter.error());
      if (auto plain = refuse_reparse_point(cutter->get()); !plain)
        return std::unexpected(plain.error());
      if (auto cut = resize_file(cutter->get(), 0); !cut) return std::unexpected(cut.error());
    } else if (auto cut = resize_file(file->get(), 0); !cut) {
      return std::unexpected(cut.error());
    }
  }
  return NativeHandle::file(std::move(*file));
}

std::expected<File, OsError> Folder::open_read(const std::string& name) const {
  auto file = open_entry(NativeHandle::handle(*this), to_wide(name), {.access = GENERIC_READ});
  if (!file) return std::unexpected(file.error());
  if (auto plain = refuse_reparse_point(file->get()); !plain) return std::unexpected(plain.error());
  return NativeHandle::file(std::move(*file));
}

std::expected<FileFacts, OsError> Folder::entry_facts(const std::string& name) const {
  auto entry = open_entry(NativeHandle::handle(*this), to_wide(name), {});
  if (!entry) return std::unexpected(entry.error());
  return handle_facts(entry->get());
}

std::expected<void, OsError> Folder::remove_entry(const std::string& name) const {
  auto entry = open_to_remove(NativeHandle::handle(*this), to_wide(name), false);
  if (!entry) {
    if (is_missing(entry.error())) return {};
    return std::unexpected(entry.error());
  }
  return remove_open_entry(entry->get());
}

std::expected<void, OsError> Folder::remove_tree(const std::string& name) const {
  return remove_tree_in(NativeHandle::handle(*this), to_wide(name));
}

std::expected<void, OsError> Folder::rename(const std::string& from, const Folder& to_folder,
                                            const std::string& to) const {
  auto entry = open_to_remove(NativeHandle::handle(*this), to_wide(from), true);
  if (!entry) return std::unexpected(entry.error());
  return rename_open_entry(entry->get(), NativeHandle::handle(to_folder), to_wide(to));
}

std::expected<void, OsError> Folder::replace_file(const std::string& name, std::string_view content,
                                                  std::string_view temp_suffix) const {
  const std::wstring wide = to_wide(name);
  // Windows makes the rename durable through the write-through handle (the folder's own flush is
  // not needed for it).
  return put_in_place(NativeHandle::handle(*this), wide, wide + to_wide(temp_suffix), content,
                      false, true);
}

std::expected<void, OsError> Folder::replace_with_own_copy(const std::string& name,
                                                           bool keep_content) const {
  const std::wstring wide = to_wide(name);
  return put_in_place(NativeHandle::handle(*this), wide, wide + L".relink", {}, keep_content,
                      false);
}

std::expected<void, OsError> Folder::flush() const {
  // A folder's entries are flushed through a handle of it with write access.
  const auto path = final_path(NativeHandle::handle(*this));
  if (!path) return std::unexpected(path.error());
  const UniqueHandle writable(CreateFileW(path->c_str(), GENERIC_WRITE, kShareAll, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!writable) return last_failure();
  return flush_file(writable.get());
}

std::expected<void, OsError> Folder::flush_file_system() const {
  const auto path = final_path(NativeHandle::handle(*this));
  if (!path) return std::unexpected(path.error());
  // "\\?\C:\..." is on the volume "\\.\C:"; a volume mounted in a folder (a mount path
  // longer than "\\?\C:\") goes by its own name, "\\?\Volume{...}\" less the last backslash.
  std::wstring device;
  if (path->size() >= 7 && path->rfind(L"\\\\?\\", 0) == 0 && (*path)[5] == L':' &&
      (*path)[6] == L'\\') {
    device = std::wstring(L"\\\\.\\") + (*path)[4] + L':';
  }
  wchar_t mount[MAX_PATH + 1] = {};
  if (GetVolumePathNameW(path->c_str(), mount, MAX_PATH) && std::wstring_view(mount).size() > 7) {
    wchar_t volume[MAX_PATH + 1] = {};
    if (GetVolumeNameForVolumeMountPointW(mount, volume, MAX_PATH)) {
      device = volume;
      if (!device.empty() && device.back() == L'\\') device.pop_back();
    }
  }
  if (device.empty()) return os_failure_code(ERROR_BAD_PATHNAME);
  const UniqueHandle whole(CreateFileW(device.c_str(), GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                       0, nullptr));
  // Only an administrator may flush a whole volume, and not every file system can: otherwise the
  // files' own flushes are what reaches the disk, and the folder's entries are flushed here.
  if (!whole && GetLastError() == ERROR_ACCESS_DENIED) return flush();
  if (!whole) return last_failure();
  if (!FlushFileBuffers(whole.get())) {
    if (GetLastError() == ERROR_INVALID_FUNCTION || GetLastError() == ERROR_ACCESS_DENIED)
      return flush();
    return last_failure();
  }
  return {};
}

std::expected<void, OsError> remove_tree(const std::filesystem::path& path) {
  if (auto there = file_facts(path, Links::described); !there)
    return std::unexpected(there.error());
  const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : L".";
  auto folder = Folder::open(parent);
  if (!folder) return std::unexpected(folder.error());
  return remove_tree_in(NativeHandle::handle(*folder), path.filename().wstring());
}

std::expected<void, OsError> remove_file(const std::filesystem::path& path) {
  const UniqueHandle entry(
      CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!entry) return last_failure();
  const auto info = attribute_tag(entry.get());
  if (!info) return std::unexpected(info.error());
  if (is_folder(*info) && !is_reparse_point(*info))
    return os_failure_code(kErrorFolderNotSupported);
  return remove_open_entry(entry.get());
}

}  // namespace ql::platform
