// What the installation keeps for the life of the process: the verified-files cache in memory,
// the game-file check's serialisation and its digest map of the binaries folder, the file-hash
// cache, and the built-in file list. The composition root creates one and hands it to every
// function that needs it; tests create their own.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/marked_lock.hpp"
#include "install/epic_manifest.hpp"
#include "install/manifest_cursor.hpp"
#include "install/verified_cache.hpp"
#include "install/verify.hpp"

namespace ql::install {

// A binaries-folder file's SHA-1 as last read, with the stamp it had then.
struct BinaryDigest {
  FileStamp stamp;
  Sha1 sha1{};
};

// A protected file's SHA-256 as last read, with the identity the file had then.
struct CachedFileHash {
  platform::FileFacts identity;
  std::string digest;
};

struct InstallState {
  InstallState() = default;
  InstallState(const InstallState&) = delete;
  InstallState& operator=(const InstallState&) = delete;

  // The verified-files cache, loaded from its file on first use.
  core::MarkedLock<std::optional<VerifiedCache>> verified_cache;
  // Held from taking the cache's text to the rename, so two saves never write the temporary
  // file at once and the file always ends with the latest text.
  std::mutex verified_cache_save;

  // One game-file check at a time; a quick check does not wait for it.
  std::mutex game_check_serial;
  // Per path in the binaries folder, the digest a check last read.
  core::MarkedLock<std::map<std::filesystem::path, BinaryDigest>> binaries_digests;

  // Per path as given, the protected hash last read (at most kFileHashCacheLimit entries).
  core::MarkedLock<std::unordered_map<std::string, CachedFileHash>> file_hashes;

  // The built-in file list: built once, on first use; the outcome stays.
  std::once_flag builtin_list_once;
  std::optional<ManifestResult<BuiltinFileList>> builtin_list;
};

}  // namespace ql::install
