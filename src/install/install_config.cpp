/*
 * Keeps the path of the game executable in install.json and turns a folder or file picked by the
 * user into that path. Reading and writing both go through app_data_dir, so either one creates the
 * data folder when it is absent. A picked folder is searched in three places, and the hit goes
 * through the same validation as a picked file. Failures come back as texts or as no value.
 */
#include "install/install_config.hpp"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/strict_json.hpp"
#include "core/utf8.hpp"
#include "install/epic_manifest.hpp"
#include "install/file_stat.hpp"
#include "platform/atomic_file.hpp"
#include "platform/os_error.hpp"

namespace ql::install {
namespace fs = std::filesystem;
namespace {

// Resolves one component at a time, so each folder on the way may differ in case from the name
// asked for. The last entry must be a regular file, or a link to one.
std::optional<fs::path> regular_file_at(const fs::path& folder,
                                        std::initializer_list<std::string_view> components) {
  fs::path at = folder;
  for (auto c : components) {
    auto next = find_child_ignoring_case(at, c);
    if (!next) return std::nullopt;
    at = *next;
  }
  std::error_code ec;
  if (!fs::is_regular_file(at, ec)) return std::nullopt;
  return at;
}

}  // namespace

std::expected<fs::path, std::string> app_data_dir(const platform::KnownFolders& folders) {
  auto roaming = folders.roaming_app_data();
  if (!roaming) return std::unexpected(std::string("unknown path"));
  const fs::path dir = *roaming / kAppIdentifier;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(platform::os_error_from_code(ec.value()).message());
  return dir;
}

std::optional<fs::path> parse_install_config(std::string_view text) {
  // A repeated game_exe_path is poisoned and so not a text; other repeated members are ignored.
  auto document = core::parse_strict_json(text, core::RepeatedMember::poisoned);
  if (!document || !document->value.is_object()) return std::nullopt;
  const auto& j = document->value;
  const auto it = j.find("game_exe_path");
  // A null or a number counts as no path, the same as a missing key.
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return fs::path(it->get<std::string>());
}

std::string install_config_text(const fs::path& game_exe) {
  const std::string& native = game_exe.native();
  // nlohmann's dump() throws on invalid UTF-8, so the path is made valid first. A path that was
  // not valid UTF-8 is therefore stored changed and will not read back as the same file.
  const std::string text = core::utf8_lossy(native);
  return "{\n  \"game_exe_path\": " + nlohmann::json(text).dump() + "\n}";
}

std::optional<fs::path> read_install_config(const platform::KnownFolders& folders) {
  auto dir = app_data_dir(folders);
  if (!dir) return std::nullopt;
  std::ifstream in(*dir / "install.json", std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return parse_install_config(text.str());
}

std::expected<void, std::string> write_install_config(const platform::KnownFolders& folders,
                                                      const fs::path& game_exe) {
  auto dir = app_data_dir(folders);
  if (!dir) return std::unexpected(dir.error());
  const std::string text = install_config_text(game_exe);
  // Replaced whole and flushed with its folder: the record of the install survives a power cut.
  if (auto written = platform::replace_file(*dir / "install.json", text); !written) {
    return std::unexpected(written.error().message());
  }
  return {};
}

std::expected<fs::path, std::string> canonical_path(const fs::path& p) {
  std::error_code ec;
  auto c = fs::canonical(p, ec);
  if (ec) return std::unexpected(platform::os_error_from_code(ec.value()).message());
  return c;
}

std::expected<fs::path, std::string> resolve_picked_game_folder(const fs::path& folder) {
  auto f = canonical_path(folder);
  if (!f) return std::unexpected(std::string(kFolderMissing));
  std::error_code ec;
  if (!fs::is_directory(*f, ec)) return std::unexpected(std::string(kSelectFolderNotFile));
  // Covers a pick of the Win64 folder, the Tessel folder or the install folder, in that order. The
  // first hit decides: if its validation fails, that error is returned and the later places are
  // not tried.
  for (auto candidate : {regular_file_at(*f, {kGameExeName}),
                         regular_file_at(*f, {"Binaries", "Win64", kGameExeName}),
                         regular_file_at(*f, {"Tessel", "Binaries", "Win64", kGameExeName})}) {
    if (candidate) return validate_game_exe_path(*candidate);
  }
  return std::unexpected(std::string(kExeNotFound));
}

std::expected<fs::path, std::string> validate_game_exe_path(const fs::path& file) {
  // Links are resolved before the name is tested, so a link called Quellmark-Win64-Shipping.exe
  // that leads to a file of another name is refused.
  auto c = canonical_path(file);
  if (!c) return std::unexpected(std::string(kFileMissing));
  const std::string name = c->filename().string();
  if (name.empty() || !core::is_valid_utf8(name)) {
    return std::unexpected(std::string(kInvalidFileName));
  }
  if (!equal_ignoring_ascii_case(name, kGameExeName))
    return std::unexpected(std::string(kSelectExe));
  return *c;
}

std::expected<fs::path, std::string> parent_install_folder(const fs::path& game_exe) {
  const fs::path parent = game_exe.parent_path();
  // Refuses paths without a usable parent: a bare "game.exe" has an empty one, and "/g/" has no
  // file name.
  if (game_exe.empty() || parent.empty() || game_exe == game_exe.root_path() ||
      !game_exe.has_filename()) {
    return std::unexpected(std::string(kInvalidInstallPath));
  }
  return parent;
}

}  // namespace ql::install
