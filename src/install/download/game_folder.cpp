/*
 * Opens, replaces, renames, removes and locks files by relative name below one game folder,
 * without being led out of it by links. Operations that take a name go through open_parent, which
 * splits it, refuses ".." and walks folder by folder from a duplicate of the held folder handle;
 * the last piece is then handled relative to the folder reached. Calls that may create also put
 * real folders or files where links stand, while the others report the obstacle or answer that
 * nothing is there. Failures come back as OsError values, which install_io_error_message turns
 * into text for the player.
 */
#include "install/download/game_folder.hpp"

#include <cerrno>
#include <system_error>

namespace ql::install {

namespace {

using platform::File;
using platform::Folder;
using platform::is_os_failure;
using platform::OsError;
using platform::OsFailure;

std::unexpected<OsError> fail(int code) {
  return std::unexpected(platform::os_error_from_code(code));
}

std::unexpected<OsError> fail(OsFailure kind) {
  return std::unexpected(platform::os_error_for(kind));
}

// A link, or an entry that is not a folder, stands on the way.
bool is_link_or_not_folder(const OsError& error) {
  return is_os_failure(error, OsFailure::link) || is_os_failure(error, OsFailure::not_a_folder);
}

bool is_parent_piece(std::string_view piece) {
  return piece == "..";
}

// Opens one folder below `dir` without following a link. With `make` a missing folder is
// created and a link or other non-folder entry that is a link is replaced by a folder.
[[nodiscard]] std::expected<Folder, OsError> open_child_folder(const Folder& dir,
                                                               const std::string& piece,
                                                               bool make) {
  // Each pass clears one obstacle and tries again, and a link needs all three: the first pass
  // removes it, the second finds nothing and makes the folder, the third opens it.
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto opened = dir.open_folder(piece);
    if (opened) return opened;
    const OsError& err = opened.error();
    if (!make) return std::unexpected(err);
    if (is_os_failure(err, OsFailure::not_found)) {
      if (auto made = dir.make_folder(piece); !made) return std::unexpected(made.error());
      continue;
    }
    if (is_link_or_not_folder(err)) {
      const auto facts = dir.entry_facts(piece);
      if (!facts) return std::unexpected(facts.error());
      // Only links are removed. A regular file standing where a folder belongs is left alone and
      // reported, so no real content is lost here.
      if (!facts->is_link) return fail(OsFailure::not_a_folder);
      if (auto removed = dir.remove_entry(piece); !removed) {
        return std::unexpected(removed.error());
      }
      continue;
    }
    return std::unexpected(err);
  }
  // Reached when the third pass also had to clear something, for example because the entry keeps
  // being changed by someone else.
  return fail(OsFailure::link);
}

}  // namespace

// The pieces are views into `name`, so its text must outlive them. "a//b\.\c" gives "a", "b", "c";
// an empty name or "/" gives no pieces. ".." is kept, for open_parent to refuse.
std::vector<std::string_view> name_pieces(std::string_view name) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    const auto piece = name.substr(start, end - start);
    if (!piece.empty() && piece != ".") pieces.push_back(piece);
    start = end + 1;
  }
  return pieces;
}

// Only composes the path and touches no disk; the refusal of ".." and the link checks belong to
// open_parent.
std::filesystem::path join_manifest_path(const std::filesystem::path& game_folder,
                                         std::string_view name) {
  auto path = game_folder;
  for (const auto piece : name_pieces(name)) path /= piece;
  return path;
}

std::expected<GameFolder, OsError> GameFolder::open(const std::filesystem::path& folder,
                                                    bool create) {
  if (create) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(ec.value());
  }
  auto opened = Folder::open(folder);
  if (!opened) return std::unexpected(opened.error());
  return GameFolder(folder, std::move(*opened));
}

// For "a/b/c.pak" it opens a, then b inside a, and answers b with `leaf` set to "c.pak"; a name of
// one piece answers a duplicate of the game folder itself. `leaf` points into `name` and is set
// only on success.
std::expected<Folder, OsError> GameFolder::open_parent(std::string_view name, bool make,
                                                       std::string_view& leaf) const {
  const auto pieces = name_pieces(name);
  if (pieces.empty()) return fail(EINVAL);
  // All pieces are checked before the walk starts, so a refused name leaves no half-made folders
  // behind.
  for (const auto piece : pieces) {
    if (is_parent_piece(piece)) return fail(EINVAL);
  }
  auto copy = folder_.duplicate();
  if (!copy) return std::unexpected(copy.error());
  Folder dir = std::move(*copy);
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    auto next = open_child_folder(dir, std::string(pieces[i]), make);
    if (!next) return std::unexpected(next.error());
    dir = std::move(*next);
  }
  leaf = pieces.back();
  return dir;
}

// Without `include_last` the last piece only marks where the path ends: "a/b/c.pak" makes a and b
// but not c.pak.
OsResult GameFolder::make_folders(std::string_view name, bool include_last) const {
  std::string_view leaf;
  auto dir = open_parent(name, true, leaf);
  if (!dir) return std::unexpected(dir.error());
  if (include_last) {
    auto last = open_child_folder(*dir, std::string(leaf), true);
    if (!last) return std::unexpected(last.error());
  }
  return {};
}

std::expected<File, OsError> GameFolder::open_append(std::string_view name) const {
  return open_for_writing(name, true, false, true);
}

std::expected<File, OsError> GameFolder::open_for_writing(std::string_view name, bool create,
                                                          bool truncate, bool append) const {
  std::string_view leaf_view;
  // `create` also covers the folders on the way: missing ones are made and links among them
  // replaced.
  auto dir = open_parent(name, create, leaf_view);
  if (!dir) return std::unexpected(dir.error());
  const std::string leaf(leaf_view);
  // Truncation waits until the file is known to have no other names.
  const platform::WriteOpen how{create, false, append};
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto fd = dir->open_file(leaf, how);
    if (fd) {
      const auto facts = fd->facts();
      if (!facts || !facts->is_regular) return fail(EISDIR);
      // A count above 1 means other names share this file's data. The handle is then dropped, the
      // name gets its own copy, and the next pass opens that copy and checks it again. When
      // truncating, the old content is not asked for, as it would be cut to zero anyway.
      if (facts->links <= 1) {
        if (truncate) {
          if (auto cut = fd->resize(0); !cut) {
            return std::unexpected(cut.error());
          }
        }
        return fd;
      }
      // Shared with other names: write to a copy of its own, never through the shared file.
      *fd = File();
      if (auto replaced = dir->replace_with_own_copy(leaf, !truncate); !replaced) {
        return std::unexpected(replaced.error());
      }
      continue;
    }
    // Without `create` a link in the file's place is an error and stays untouched.
    if (!is_os_failure(fd.error(), OsFailure::link) || !create) {
      return std::unexpected(fd.error());
    }
    // A link stands where the file belongs: replace it, never write through it.
    if (auto removed = dir->remove_entry(leaf); !removed) {
      return std::unexpected(removed.error());
    }
  }
  return fail(OsFailure::link);
}

std::expected<File, OsError> GameFolder::open_read(std::string_view name) const {
  std::string_view leaf_view;
  auto dir = open_parent(name, false, leaf_view);
  if (!dir) return std::unexpected(dir.error());
  const std::string leaf(leaf_view);
  return dir->open_read(leaf);
}

std::expected<std::optional<platform::FileFacts>, OsError> GameFolder::entry(
    std::string_view name) const {
  std::string_view leaf_view;
  auto dir = open_parent(name, false, leaf_view);
  if (!dir) {
    // A link or a plain file on the way counts as nothing there, since whatever lies behind it is
    // not inside the game folder. A link at the last piece itself is still answered, with is_link
    // set, so callers must look at that.
    if (is_os_failure(dir.error(), OsFailure::not_found) || is_link_or_not_folder(dir.error())) {
      return std::nullopt;
    }
    return std::unexpected(dir.error());
  }
  const std::string leaf(leaf_view);
  auto facts = dir->entry_facts(leaf);
  if (!facts) {
    if (is_os_failure(facts.error(), OsFailure::not_found)) return std::nullopt;
    return std::unexpected(facts.error());
  }
  return *facts;
}

// Neither side creates folders, so the target's folder must exist beforehand.
OsResult GameFolder::rename(std::string_view from, std::string_view to) const {
  std::string_view from_leaf;
  std::string_view to_leaf;
  auto from_dir = open_parent(from, false, from_leaf);
  if (!from_dir) return std::unexpected(from_dir.error());
  auto to_dir = open_parent(to, false, to_leaf);
  if (!to_dir) return std::unexpected(to_dir.error());
  return from_dir->rename(std::string(from_leaf), *to_dir, std::string(to_leaf));
}

OsResult GameFolder::replace_file(std::string_view name, std::string_view content,
                                  std::string_view temp_suffix) const {
  std::string_view leaf;
  auto dir = open_parent(name, false, leaf);
  if (!dir) return std::unexpected(dir.error());
  return dir->replace_file(std::string(leaf), content, temp_suffix);
}

OsResult GameFolder::remove_tree(std::string_view name) const {
  std::string_view leaf;
  auto dir = open_parent(name, false, leaf);
  if (!dir) {
    // A missing folder on the way means there is nothing left to remove, which is success. A link
    // on the way is an error here, unlike in entry.
    if (is_os_failure(dir.error(), OsFailure::not_found)) return {};
    return std::unexpected(dir.error());
  }
  return dir->remove_tree(std::string(leaf));
}

// Locking alone is not enough: if the holder removes the file and lets go after we opened it, we
// would lock a file without a name while another launcher creates and locks a new one, and both
// would go ahead. So the name is looked up again after locking.
std::expected<File, OsError> GameFolder::lock_file(std::string_view name) const {
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto file = open_write(name, true);
    if (!file) return file;
    auto locked = file->try_lock();
    if (!locked) return std::unexpected(locked.error());
    if (!*locked) return fail(EWOULDBLOCK);
    // The holder before us may have removed the file after we opened it: the lock only counts
    // when the name still leads to the locked file.
    std::string_view leaf;
    auto dir = open_parent(name, false, leaf);
    if (!dir) return std::unexpected(dir.error());
    const auto held = file->facts();
    if (!held) return std::unexpected(held.error());
    const auto named = dir->entry_facts(std::string(leaf));
    // Volume and file index together identify the file. On a mismatch, or when the name is gone,
    // `file` closes at the end of the pass, giving up its lock, and the next pass opens whatever
    // the name leads to by then.
    if (named && named->volume == held->volume && named->file_index == held->file_index) {
      return file;
    }
  }
  // Losing this race three times is answered like a held lock, so callers have one busy case to
  // handle.
  return fail(EWOULDBLOCK);
}

OsResult GameFolder::sync() const {
  return folder_.flush_file_system();
}

std::expected<FileStamp, OsError> stamp_of(const File& file) {
  auto facts = file.facts();
  if (!facts) return std::unexpected(facts.error());
  return facts->stamp;
}

std::string install_io_error_message(const OsError& error) {
  switch (error.code) {
    case EACCES:
    case EPERM:
      return "The launcher cannot write to the installation folder. Choose a folder you can "
             "write to.";
    // A used-up disk quota reads the same to the player as a full disk, since freeing space helps
    // in both cases.
    case ENOSPC:
    case EDQUOT:
      return "The disk is full. Free some space and resume the installation.";
    default:
      return "Could not write the game files: " + error.message();
  }
}

}  // namespace ql::install
