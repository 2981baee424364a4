// A writer of real game manifests and chunk files, for tests, benchmarks and the generated
// sample build. It is written apart from the launcher's readers, so that it checks them.
//
// Two levels:
//  - ManifestModel / encode_manifest / encode_chunk: every field as stored, freely changeable
//    by a test, plus switches for broken files (ManifestFlaw, ChunkFlaw);
//  - BuildSpec / write_game_build: a whole build from generated content or from a folder,
//    packed into chunk windows and written as a manifest plus chunk files on disk, streaming
//    (memory stays at one window whatever the size of the build).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ql::testing {

using Bytes = std::vector<std::uint8_t>;
using WriterGuid = std::array<std::uint32_t, 4>;
using WriterSha1 = std::array<std::uint8_t, 20>;

struct ModelChunk {
  WriterGuid guid{};
  std::uint64_t rolling_hash = 0;
  WriterSha1 sha1{};
  std::uint8_t group = 0;
  std::uint32_t window_size = 0;
  std::int64_t file_size = 0;
};

struct ModelPart {
  WriterGuid guid{};
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
  std::uint32_t part_size = 28;  // the stored part size field
};

struct ModelFile {
  std::string name;
  bool utf16_name = false;  // store the name as UTF-16 code units (negative length)
  std::vector<std::uint16_t> raw_name_units;  // when set: these UTF-16 units as the name
  std::string symlink_target;
  WriterSha1 sha1{};
  std::uint8_t flags = 0;
  std::vector<std::string> install_tags;
  std::vector<ModelPart> parts;
};

struct ManifestModel {
  std::uint8_t meta_version = 2;
  std::uint32_t feature_level = 17;
  std::string app_name = "Tessel";
  std::string build_version = "0.1.0-CL-100";
  std::string launch_executable = "Tessel/Binaries/Win64/Quellmark-Win64-Shipping.exe";
  std::string launch_command;
  std::vector<std::string> prereq_ids;
  // Written in place of the number of prerequisite ids when set.
  std::optional<std::uint32_t> prereq_count_override;
  std::string prereq_name, prereq_path, prereq_args;
  std::string build_id = "sample";
  std::string uninstall_path, uninstall_args;
  std::vector<ModelChunk> chunks;
  std::vector<ModelFile> files;
};

// Broken variants of a manifest file.
enum class ManifestFlaw {
  none,
  bad_magic,              // a first u32 other than the manifest magic
  truncated_header,       // the file ends inside the header
  truncated_body,         // the stored body ends early (uncompressed body, so the read runs out)
  chunk_count_too_large,  // chunk count far beyond what the bytes left can hold
  file_count_too_large,   // file count far beyond what the bytes left can hold
  part_past_window,       // the first part of the first file reaches one byte beyond its window
  unknown_part_guid,      // the first part of the first file names a chunk the list lacks
  symlink_target,         // the first file has a symbolic link target
  unsafe_name,            // the first file is named "../escape.bin"
  wrong_data_sha1,        // the header's body SHA-1 does not match the body
  oversized_body,         // the header declares 64 MiB + 1 byte of body
  negative_chunk_file_size,
  oversized_window,        // a chunk window of 16 MiB + 1 byte
  body_size_mismatch,      // the header declares one byte more body than the stream holds
  bad_utf16_name,          // the first file's name is UTF-16 with an unpaired surrogate
  prereq_count_too_large,  // more prerequisite ids counted than strings stored
  installer_folder_name,   // the first file lies in the installer's own ".installer" folder
  duplicate_name,          // the last file repeats the first's name in other case and separators
};

struct EncodeOptions {
  bool compress = true;  // the body as a zlib stream (stored-as bit 0)
  ManifestFlaw flaw = ManifestFlaw::none;
};

// The uncompressed body (meta, chunk list, file list) of a model.
Bytes encode_manifest_body(const ManifestModel& model);
// The whole manifest file with its header.
Bytes encode_manifest(const ManifestModel& model, const EncodeOptions& options = {});

// Broken variants of a chunk file.
enum class ChunkFlaw {
  none,
  bad_magic,
  wrong_guid,     // the header names another GUID (data still correct)
  truncated,      // the stored data ends early
  one_byte_more,  // the data holds one byte beyond the window
  one_byte_less,  // the data lacks the window's last byte
  flipped_byte,   // one data byte changed (SHA-1 mismatch)
  bad_stream,     // the zlib stream is damaged
};

struct ChunkEncodeOptions {
  bool compress = true;  // zlib stream (stored-as bit 0); false stores the window as it is
  int level = 6;
  ChunkFlaw flaw = ChunkFlaw::none;
};

// A chunk file holding `data` under `guid`.
Bytes encode_chunk(const WriterGuid& guid, std::uint64_t rolling_hash,
                   std::span<const std::uint8_t> data, const ChunkEncodeOptions& options = {});

// The chunk file's path under the cloud build root: folder by feature level, group, rolling
// hash and GUID.
std::string chunk_path(std::uint32_t feature_level, const ModelChunk& chunk);

WriterSha1 writer_sha1(std::span<const std::uint8_t> data);
std::string writer_hex(std::span<const std::uint8_t> data);

// ---- Whole builds ------------------------------------------------------------------------

enum class Content { compressible, incompressible, zeros };

struct BuildFileSpec {
  std::string name;  // as stored ("/" or "\" separators)
  std::uint64_t size = 0;
  Content content = Content::compressible;
  bool utf16_name = false;
  std::optional<std::size_t> same_as;           // the same bytes (and chunks) as an earlier file
  std::optional<std::filesystem::path> source;  // content read from this file
  std::vector<std::string> install_tags;
};

struct BuildSpec {
  std::vector<BuildFileSpec> files;
  std::uint32_t window_size = 1u << 20;  // 1 MiB .. 16 MiB
  std::uint32_t feature_level = 17;
  std::string app_name = "Tessel";
  std::string build_version = "0.1.0-CL-100";
  std::string launch_executable = "Tessel/Binaries/Win64/Quellmark-Win64-Shipping.exe";
  std::uint64_t seed = 1;
  // Consecutive files share windows: a file's tail and the next file's head in one chunk.
  bool pack_files = true;
  bool compress_body = true;
  bool compress_chunks = true;  // a window that does not shrink is stored as it is anyway
  int compression_level = 6;
};

// Every regular file under `folder` (sorted by relative path, "/" separators), content read
// from disk.
BuildSpec spec_from_folder(const std::filesystem::path& folder);

// A small build with files under Tessel/ and Engine/ and beside them: the game executable,
// compressible and incompressible data, an empty file, a duplicate, a UTF-16 name.
BuildSpec sample_build_spec(std::uint64_t seed = 1);

// A generated build of about `total_bytes` in `file_count` files, the first being the game
// executable; `compressible_percent` of the files hold compressible data.
BuildSpec generated_build_spec(std::uint64_t total_bytes, std::size_t file_count,
                               std::uint32_t window_size, unsigned compressible_percent,
                               std::uint64_t seed = 1);

// Puts the file at `source` into the build as `name`: in place of the file of that name
// (compared ignoring ASCII case, "/" and "\\" alike), else added at the end. Its content is read
// from `source` when the build is written.
void include_file(BuildSpec& spec, const std::string& name, const std::filesystem::path& source);

struct BuildOutput {
  ManifestModel model;
  Bytes manifest;             // the encoded manifest file
  std::string manifest_sha1;  // lower-case hex of the whole file
  std::uint64_t install_bytes = 0;
  std::uint64_t download_bytes = 0;
  std::vector<std::string> chunk_paths;  // by chunk index, relative to the chunk root
};

// Packs the build into chunks, writes every chunk file under `chunk_root` (the folder the CDN
// serves as the cloud build path; may be empty to skip writing chunks) and returns the model
// and the encoded manifest.
BuildOutput write_game_build(const BuildSpec& spec, const std::filesystem::path& chunk_root,
                             const EncodeOptions& options = {});

// Writes the installed files of the build under `game_dir`, as a finished install has them.
void write_game_files(const BuildSpec& spec, const std::filesystem::path& game_dir);

// The bytes of file `index` of the build at [offset, offset + out.size()).
void read_build_content(const BuildSpec& spec, std::size_t index, std::uint64_t offset,
                        std::span<std::uint8_t> out);

void write_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace ql::testing
