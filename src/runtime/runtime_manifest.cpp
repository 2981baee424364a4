/*
 * Turns an answer body into release records in two steps: read_body parses it as strict JSON, then
 * a function for the record pulls the fields out through a RecordReader. Fields are read one after
 * another with no check between them, because the reader remembers a failure and r.ok() is asked
 * once before the record is handed out. The three record types share one reader form and differ in
 * type name, keys and minimum length.
 */
#include "runtime/runtime_manifest.hpp"

#include <array>
#include <span>

#include "backend/strict_json.hpp"
#include "core/record_reader.hpp"

namespace ql::runtime {

namespace {

using Json = backend::Json;

// The order here is also the order of the array form, so moving a key changes which field a
// position feeds. extraFiles has to stay last, since the shorter minimum lets the array lose a
// value at its end.
constexpr std::array<std::string_view, 7> kManifestKeys = {
    "version", "targetChangelist", "size", "sha256", "signature", "url", "extraFiles"};
constexpr std::array<std::string_view, 5> kExtraKeys = {"name", "size", "sha256", "signature",
                                                        "url"};
constexpr std::array<std::string_view, 1> kReleaseKeys = {"version"};

// The runtime records are also read from the array of their values in key order, and their
// failures are described for the diagnostic output.
core::RecordForm runtime_record_form(std::string_view type_name,
                                     std::span<const std::string_view> keys, std::size_t minimum) {
  return {.describe = true,
          .type_name = type_name,
          .positional = {.keys = keys, .minimum = minimum, .length_names_type = false}};
}

[[nodiscard]] std::expected<ExtraFile, std::string> extra_from_json(const Json& value) {
  core::RecordReader r(value,
                       runtime_record_form("struct ExtraFile", kExtraKeys, kExtraKeys.size()));
  ExtraFile out;
  out.name = r.text("name");
  out.size = r.u64("size");
  out.sha256 = r.text("sha256");
  out.signature = r.text("signature");
  out.url = r.text("url");
  if (!r.ok()) return std::unexpected(r.error());
  return out;
}

[[nodiscard]] std::expected<RuntimeManifest, std::string> manifest_from_json(const Json& value) {
  // extraFiles may be left out of the array form.
  core::RecordReader r(value, runtime_record_form("struct RuntimeManifest", kManifestKeys,
                                                  kManifestKeys.size() - 1));
  RuntimeManifest out;
  out.version = r.text("version");
  out.target_changelist = r.u32("targetChangelist");
  out.size = r.u64("size");
  out.sha256 = r.text("sha256");
  out.signature = r.text("signature");
  out.url = r.text("url");
  // With seven keys and a minimum of six, an array of six values is long enough and extra_files
  // stays empty.
  if (const Json* extras = r.optional_array("extraFiles")) {
    for (const Json& entry : *extras) {
      auto extra = extra_from_json(entry);
      if (!extra) {
        // The entry was read by its own reader, so its failure must be carried over to this one;
        // otherwise the check below would pass and return a shortened list.
        r.fail(extra.error());
        break;
      }
      out.extra_files.push_back(std::move(*extra));
    }
  }
  if (!r.ok()) return std::unexpected(r.error());
  return out;
}

template <class Read>
auto read_body(std::string_view body, Read read) -> decltype(read(Json())) {
  auto document = backend::parse_strict_json(body);
  if (!document) return std::unexpected("the body is not one well-formed JSON value");
  return read(document->value);
}

}  // namespace

std::expected<RuntimeManifest, std::string> read_runtime_manifest(std::string_view body) {
  return read_body(body, manifest_from_json);
}

std::expected<Manifest, std::string> read_server_runtime_release(std::string_view body) {
  return read_body(body, [](const Json& value) -> std::expected<Manifest, std::string> {
    core::RecordReader r(value,
                         runtime_record_form("struct Manifest", kReleaseKeys, kReleaseKeys.size()));
    Manifest out;
    out.version = r.text("version");
    if (!r.ok()) return std::unexpected(r.error());
    return out;
  });
}

}  // namespace ql::runtime
