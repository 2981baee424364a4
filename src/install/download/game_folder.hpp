// File access inside a game folder that never follows a symbolic link below the folder itself:
// every piece of a relative name is opened without following links, so a link planted in the
// game folder (for a file or for a folder on its path) cannot redirect a write elsewhere.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "install/verified_cache.hpp"
#include "platform/file.hpp"
#include "platform/folder.hpp"
#include "platform/os_error.hpp"

namespace ql::install {

// What lstat tells of an entry, without following a link.

using OsResult = std::expected<void, platform::OsError>;

// The pieces of a manifest name, split at "/" and "\"; empty pieces and "." are dropped.
std::vector<std::string_view> name_pieces(std::string_view name);

// The game folder with each piece of the name appended in turn.
std::filesystem::path join_manifest_path(const std::filesystem::path& game_folder,
                                         std::string_view name);

class GameFolder {
 public:
  // Opens the game folder itself (the folder the player chose may be reached through a link);
  // `create` makes it with its parents first.
  [[nodiscard]] static std::expected<GameFolder, platform::OsError> open(
      const std::filesystem::path& folder, bool create);

  const std::filesystem::path& path() const { return path_; }

  // Creates every folder on the name's path below the game folder; a link or a missing folder
  // on the way is replaced by a real folder. With `include_last` the last piece is a folder
  // too.
  [[nodiscard]] OsResult make_folders(std::string_view name, bool include_last) const;

  // Opens a file for writing without following links. With `create` the file is created when
  // absent and a link standing in its place is replaced by a new empty file. A file that has
  // other hard links is first replaced by a copy of itself under its name, so that a write never
  // reaches a file outside the game folder that shares it.
  [[nodiscard]] std::expected<platform::File, platform::OsError> open_write(
      std::string_view name, bool create, bool truncate = false) const {
    return open_for_writing(name, create, truncate, false);
  }
  [[nodiscard]] std::expected<platform::File, platform::OsError> open_read(
      std::string_view name) const;
  // Opens a file for appending (created when absent), without following links: every write
  // goes to the end, even when the file grew meanwhile.
  [[nodiscard]] std::expected<platform::File, platform::OsError> open_append(
      std::string_view name) const;

  // What stands at the name, without following links (none when nothing is there).
  [[nodiscard]] std::expected<std::optional<platform::FileFacts>, platform::OsError> entry(
      std::string_view name) const;

  [[nodiscard]] OsResult rename(std::string_view from, std::string_view to) const;

  // Replaces the file's whole content through "<name><temp_suffix>" beside it, flushed to disk
  // (see platform/atomic_file.hpp); the folders on the way must exist.
  [[nodiscard]] OsResult replace_file(std::string_view name, std::string_view content,
                                      std::string_view temp_suffix) const;

  // Removes the entry with everything in it; a link is removed itself, never followed.
  [[nodiscard]] OsResult remove_tree(std::string_view name) const;

  // Opens (creating) the file and takes its exclusive lock without waiting; the lock lasts as
  // long as the answered file stays open. EWOULDBLOCK when another open file holds it.
  [[nodiscard]] std::expected<platform::File, platform::OsError> lock_file(
      std::string_view name) const;

  // Writes every change on the game folder's file system to disk.
  [[nodiscard]] OsResult sync() const;

 private:
  GameFolder(std::filesystem::path path, platform::Folder folder)
      : path_(std::move(path)), folder_(std::move(folder)) {}
  // Opens the folder that holds the name's last piece; `make` creates/replaces on the way.
  [[nodiscard]] std::expected<platform::Folder, platform::OsError> open_parent(
      std::string_view name, bool make, std::string_view& leaf) const;

  [[nodiscard]] std::expected<platform::File, platform::OsError> open_for_writing(
      std::string_view name, bool create, bool truncate, bool append) const;

  std::filesystem::path path_;
  platform::Folder folder_;
};

// The stamp of an open file.
[[nodiscard]] std::expected<FileStamp, platform::OsError> stamp_of(const platform::File& file);

// The user message for a failed file operation of the install.
std::string install_io_error_message(const platform::OsError& error);

}  // namespace ql::install
