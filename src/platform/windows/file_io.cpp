/*
 * Does the work on open handles: transfers, length and space, the lock, and facts about the file.
 * Reads and writes go in pieces, and the loops go on until the data is finished or a call fails.
 * The functions borrow their handle and never close it. Those without an offset use and move the
 * handle's own file position, so calls on one handle depend on their order.
 */
#include "platform/windows/file_io.hpp"

#include <algorithm>
#include <array>
#include <limits>

namespace ql::platform {
namespace {

// Win32 counts a transfer in 32 bits. Uncapped, a request for 4 GiB would be cast to 0 and a read
// would look like the end of the file.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

// The high half is widened before the shift, which would otherwise lose it: high 1 and low 2 give
// 4,294,967,298.
std::uint64_t join(DWORD high, DWORD low) {
  return (std::uint64_t{high} << 32) | low;
}

// Where the launcher's lock sits: one byte near the end of the largest offset a file may have.
constexpr std::uint64_t kLockOffset = 0x7FFF'FFFF'FFFF'FFF0ull;

// Splits the offset into the two halves OVERLAPPED wants: 0x1'0000'0005 becomes Offset 5 and
// OffsetHigh 1.
OVERLAPPED at_offset(std::uint64_t offset) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(offset & 0xFFFF'FFFFu);
  where.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return where;
}

}  // namespace

std::expected<std::size_t, OsError> read_some(HANDLE file, void* buffer, std::size_t size) {
  DWORD got = 0;
  if (!ReadFile(file, buffer, static_cast<DWORD>(std::min(size, kMaxTransfer)), &got, nullptr)) {
    // The writing end of a pipe closed: the end of what there is to read.
    if (GetLastError() == ERROR_BROKEN_PIPE || GetLastError() == ERROR_HANDLE_EOF) return 0;
    return last_failure();
  }
  return got;
}

std::expected<std::string, OsError> read_to_end(HANDLE file, std::size_t limit) {
  std::string text;
  std::array<char, 65536> buffer;
  while (true) {
    auto n = read_some(file, buffer.data(), buffer.size());
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return text;
    // Tested before the piece is added, so the text never grows past the limit. With a limit of
    // 10, ten bytes are returned and an eleventh makes the call fail.
    if (text.size() + *n > limit) return os_failure_code(ERROR_FILE_TOO_LARGE);
    text.append(buffer.data(), *n);
  }
}

std::expected<void, OsError> write_all(HANDLE file, std::string_view data) {
  while (!data.empty()) {
    DWORD put = 0;
    if (!WriteFile(file, data.data(), static_cast<DWORD>(std::min(data.size(), kMaxTransfer)), &put,
                   nullptr))
      return last_failure();
    // A write that succeeds without taking a byte would keep this loop running for ever, so it
    // counts as a failure.
    if (put == 0) return os_failure_code(ERROR_WRITE_FAULT);
    data.remove_prefix(put);
  }
  return {};
}

std::expected<void, OsError> write_all_at(HANDLE file, std::string_view data,
                                          std::uint64_t offset) {
  // A positioned write on a synchronous handle moves the file position: it is put back after.
  LARGE_INTEGER position{};
  // A move by zero from the current position changes nothing and reports where the file stands.
  if (!SetFilePointerEx(file, LARGE_INTEGER{}, &position, FILE_CURRENT)) return last_failure();
  std::expected<void, OsError> written;
  while (!data.empty()) {
    OVERLAPPED where = at_offset(offset);
    DWORD put = 0;
    if (!WriteFile(file, data.data(), static_cast<DWORD>(std::min(data.size(), kMaxTransfer)), &put,
                   &where)) {
      // Leaves the loop instead of returning, so that the position is still put back below.
      written = last_failure();
      break;
    }
    if (put == 0) {
      written = os_failure_code(ERROR_WRITE_FAULT);
      break;
    }
    data.remove_prefix(put);
    offset += put;
  }
  // When both the write and the move back fail, the write's error is the one reported.
  if (!SetFilePointerEx(file, position, nullptr, FILE_BEGIN) && written) return last_failure();
  return written;
}

// Holds one 64 KiB piece at a time, whatever the file's size. After a failure, the pieces already
// written stay in the output.
std::expected<void, OsError> copy_to_end(HANDLE in, HANDLE out) {
  std::array<char, 65536> buffer;
  while (true) {
    auto n = read_some(in, buffer.data(), buffer.size());
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return {};
    if (auto put = write_all(out, std::string_view(buffer.data(), *n)); !put) return put;
  }
}

// Setting the length through the handle's information needs no seek, whereas SetEndOfFile would
// cut at the current position.
std::expected<void, OsError> resize_file(HANDLE file, std::uint64_t size) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  if (!SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end)) return last_failure();
  return {};
}

// Space comes first and length second, so a full disk is found before the length changes. For a
// size of 1,000,000, a file of 200 bytes with 4,096 allocated goes through both steps; one of
// 2,000,000 bytes with as much allocated goes through neither.
std::expected<void, OsError> reserve_file_space(HANDLE file, std::uint64_t size) {
  if (size == 0) return {};
  FILE_STANDARD_INFO standard{};
  if (!GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard))
    return last_failure();
  if (static_cast<std::uint64_t>(standard.AllocationSize.QuadPart) < size) {
    FILE_ALLOCATION_INFO allocation{};
    allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
    // A full disk is the failure this call exists to find early; a file system that cannot
    // allocate ahead gets the plain length change below.
    if (!SetFileInformationByHandle(file, FileAllocationInfo, &allocation, sizeof allocation) &&
        GetLastError() == ERROR_DISK_FULL)
      return last_failure();
  }
  if (static_cast<std::uint64_t>(standard.EndOfFile.QuadPart) >= size) return {};
  return resize_file(file, size);
}

std::expected<bool, OsError> try_lock_file(HANDLE file) {
  OVERLAPPED where = at_offset(kLockOffset);
  // Windows allows a lock beyond the end of the file, so the byte need not exist and the file does
  // not grow.
  if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where))
    return true;
  // Either code means that the lock is held elsewhere, which is an answer and not a failure.
  if (GetLastError() == ERROR_LOCK_VIOLATION || GetLastError() == ERROR_IO_PENDING) return false;
  return last_failure();
}

std::expected<void, OsError> flush_file(HANDLE file) {
  if (!FlushFileBuffers(file)) return last_failure();
  return {};
}

std::expected<FILE_ATTRIBUTE_TAG_INFO, OsError> attribute_tag(HANDLE file) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!GetFileInformationByHandleEx(file, FileAttributeTagInfo, &info, sizeof info))
    return last_failure();
  return info;
}

std::expected<FileFacts, OsError> handle_facts(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return last_failure();
  FileFacts facts;
  // A link is neither folder nor regular file here: a junction has the directory attribute too,
  // yet only is_link is set. Code that walks folders by is_dir therefore does not enter it.
  facts.is_link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  facts.is_dir = !facts.is_link && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  facts.is_regular = !facts.is_link && !facts.is_dir;
  facts.stamp.size = join(info.nFileSizeHigh, info.nFileSizeLow);
  facts.stamp.created = join(info.ftCreationTime.dwHighDateTime, info.ftCreationTime.dwLowDateTime);
  facts.stamp.written =
      join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime);
  facts.volume = info.dwVolumeSerialNumber;
  facts.file_index = join(info.nFileIndexHigh, info.nFileIndexLow);
  facts.links = info.nNumberOfLinks;
  FILE_STANDARD_INFO standard{};
  // A file system that cannot tell the allocated size does not make the whole call fail; the
  // file's length stands in for it.
  facts.allocated = GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard)
                        ? static_cast<std::uint64_t>(standard.AllocationSize.QuadPart)
                        : facts.stamp.size;
  return facts;
}

std::expected<std::wstring, OsError> final_path(HANDLE file) {
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    const DWORD n = GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return last_failure();
    // The count leaves out the terminating NUL when the path fitted and includes it when it did
    // not. A path of 300 characters first answers 301, the buffer grows to 302, and the second
    // call answers 300. It loops because a rename in between can make the path longer again.
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(n + 1);
  }
}

}  // namespace ql::platform
