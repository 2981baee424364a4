#include "runtime/runtime_manifest.hpp"

#include <array>
#include <span>

#include "runtime/record_reader.hpp"

namespace ql::runtime {

namespace {

constexpr std::array<std::string_view, 7> kManifestKeys = {
    "version", "targetChangelist", "size", "sha256", "signature", "url", "extraFiles"};
constexpr std::array<std::string_view, 5> kExtraKeys = {"name", "size", "sha256", "signature",
                                                        "url"};
constexpr std::array<std::string_view, 1> kReleaseKeys = {"version"};

// The positional form as the object it stands for; `required` of the keys must be given.
// Anything that is not an array is handed back as it is.
Json positional_as_object(const Json& value, std::span<const std::string_view> keys,
                          std::size_t required, std::string& error) {
  if (!value.is_array()) return value;
  if (value.size() < required || value.size() > keys.size()) {
    error = "invalid length " + std::to_string(value.size()) + ", expected " +
            std::to_string(keys.size()) + " elements";
    return value;
  }
  Json object = Json::object();
  for (std::size_t i = 0; i < value.size(); ++i) object[std::string(keys[i])] = value[i];
  return object;
}

std::expected<ExtraFile, std::string> extra_from_json(const Json& value) {
  std::string error;
  const Json object = positional_as_object(value, kExtraKeys, kExtraKeys.size(), error);
  if (!error.empty()) return std::unexpected(error);
  RecordReader r(object, "struct ExtraFile");
  ExtraFile out;
  out.name = r.text("name");
  out.size = r.u64("size");
  out.sha256 = r.text("sha256");
  out.signature = r.text("signature");
  out.url = r.text("url");
  if (!r.ok()) return std::unexpected(r.error());
  return out;
}

std::expected<RuntimeManifest, std::string> manifest_from_json(const Json& value) {
  std::string error;
  const Json object = positional_as_object(value, kManifestKeys, kManifestKeys.size() - 1, error);
  if (!error.empty()) return std::unexpected(error);
  RecordReader r(object, "struct RuntimeManifest");
  RuntimeManifest out;
  out.version = r.text("version");
  out.target_changelist = r.u32("targetChangelist");
  out.size = r.u64("size");
  out.sha256 = r.text("sha256");
  out.signature = r.text("signature");
  out.url = r.text("url");
  if (const Json* extras = r.array("extraFiles", false)) {
    for (const Json& entry : *extras) {
      auto extra = extra_from_json(entry);
      if (!extra) {
        r.fail(std::move(extra.error()));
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
    std::string error;
    const Json object = positional_as_object(value, kReleaseKeys, kReleaseKeys.size(), error);
    if (!error.empty()) return std::unexpected(error);
    RecordReader r(object, "struct Manifest");
    Manifest out;
    out.version = r.text("version");
    if (!r.ok()) return std::unexpected(r.error());
    return out;
  });
}

}  // namespace ql::runtime
