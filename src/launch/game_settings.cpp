/*
 * Computes a settings text whose three display-mode keys are 1 and writes it back only when it
 * differs from what was read. The text step touches no file: it cuts the text into lines that keep
 * their endings, rewrites matching lines, inserts missing ones and joins the result, so other
 * lines come out byte for byte. The file step reads and checks the file, runs the text step,
 * compares and replaces, and hands each failure back as text.
 */
#include "launch/game_settings.hpp"

#include <array>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "core/utf8.hpp"
#include "platform/atomic_file.hpp"

namespace ql::launch {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kHeader = "[/Script/Tessel.TesselGameUserSettings]";
constexpr std::array<std::string_view, 3> kKeys = {"FullscreenMode", "LastConfirmedFullscreenMode",
                                                   "PreferredFullscreenMode"};

// The result is a view into `s` and must not outlive it. Text made only of blanks gives an empty
// view; the early return is needed because there is then no first character to cut from.
std::string_view trim(std::string_view s) {
  constexpr std::string_view blanks = " \t\r\n\v\f";
  const auto first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

// The line's own ending: its trailing carriage returns and line feeds.
std::string_view line_ending_of(std::string_view line) {
  // For "a=0\r\n" the last other character is at 2, so the ending is the text from 3, "\r\n". A
  // last line without a line break gives an empty ending, and a line made only of breaks is
  // returned whole.
  const auto last = line.find_last_not_of("\r\n");
  return last == std::string_view::npos ? line : line.substr(last + 1);
}

bool has_line_end(const std::string& line) {
  return !line.empty() && line.back() == '\n';
}

}  // namespace

fs::path game_settings_path(const fs::path& local_app_data) {
  return local_app_data / "Tessel" / "Saved" / "Config" / "WindowsClient" / "GameUserSettings.ini";
}

std::string borderless_settings_text(std::string_view text) {
  const std::string eol = text.find("\r\n") != std::string_view::npos ? "\r\n"
                          : text.find('\n') != std::string_view::npos ? "\n"
                                                                      : "\r\n";
  std::vector<std::string> lines;
  // Each piece runs through its own '\n', so "a\nb" becomes "a\n" and "b", and empty text gives no
  // lines at all. `stop` lies past `start` each time, which ends the loop.
  for (std::size_t start = 0; start < text.size();) {
    const auto end = text.find('\n', start);
    const auto stop = end == std::string_view::npos ? text.size() : end + 1;
    lines.emplace_back(text.substr(start, stop - start));
    start = stop;
  }

  std::optional<std::size_t> header;
  bool inside = false;
  std::array<bool, kKeys.size()> found{};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view trimmed = trim(lines[i]);
    if (trimmed == kHeader) {
      header = i;
      inside = true;
      continue;
    }
    // Another section's header closes ours, so a key of the same name in that section keeps its
    // value.
    if (trimmed.starts_with('[') && trimmed.ends_with(']')) {
      inside = false;
      continue;
    }
    const auto equals = lines[i].find('=');
    if (!inside || equals == std::string::npos) continue;
    const std::string_view name = trim(std::string_view(lines[i]).substr(0, equals));
    for (std::size_t k = 0; k < kKeys.size(); ++k) {
      // The whole trimmed name has to match, with its case: " FullscreenMode = 2" is rewritten to
      // "FullscreenMode=1", while "LastConfirmedFullscreenMode" is not taken for "FullscreenMode".
      // A key that appears twice is rewritten both times.
      if (name != kKeys[k]) continue;
      lines[i] = std::string(kKeys[k]) + "=1" + std::string(line_ending_of(lines[i]));
      found[k] = true;
    }
  }

  std::vector<std::string> missing;
  for (std::size_t k = 0; k < kKeys.size(); ++k) {
    if (!found[k]) missing.push_back(std::string(kKeys[k]) + "=1" + eol);
  }
  if (header) {
    // A header that ends the text without a line break gets one first; otherwise the first
    // inserted key would be glued to it.
    if (!has_line_end(lines[*header])) lines[*header] += eol;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*header) + 1, missing.begin(),
                 missing.end());
  } else {
    if (!lines.empty() && !has_line_end(lines.back())) lines.back() += eol;
    // One blank line sets the new section apart, unless the text already ends in a blank line or
    // is empty.
    if (!lines.empty() && !trim(lines.back()).empty()) lines.push_back(eol);
    lines.push_back(std::string(kHeader) + eol);
    lines.insert(lines.end(), missing.begin(), missing.end());
  }
  std::string out;
  for (const auto& line : lines) out += line;
  return out;
}

std::expected<BorderlessOutcome, std::string> force_borderless_display(
    const std::optional<fs::path>& local_app_data) {
  if (!local_app_data) return std::unexpected("LOCALAPPDATA is not set");
  const fs::path path = game_settings_path(*local_app_data);
  std::error_code ec;
  std::optional<std::string> read;
  // A false answer with `ec` clear means there is no file. With `ec` set nobody knows, so the call
  // fails below instead of treating existing settings as empty and replacing them.
  if (fs::exists(path, ec)) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.is_open() || in.bad()) {
      return std::unexpected("couldn't read " + path.string() + ": " +
                             std::generic_category().message(errno));
    }
    if (!core::is_valid_utf8(text)) {
      return std::unexpected("couldn't read " + path.string() +
                             ": stream did not contain valid UTF-8");
    }
    read = std::move(text);
  } else if (ec) {
    return std::unexpected("couldn't read " + path.string() + ": " + ec.message());
  }
  const std::string updated = borderless_settings_text(read.value_or(""));
  if (read && *read == updated) return BorderlessOutcome::already_borderless;

  const fs::path folder = path.parent_path();
  fs::create_directories(folder, ec);
  // `ec` decides, not the return value, which is also false when the folder already exists.
  if (ec) return std::unexpected("couldn't create " + folder.string() + ": " + ec.message());
  if (auto written = platform::replace_file(path, updated, ".velmora-tmp"); !written) {
    return std::unexpected("couldn't write " + path.string() + ": " + written.error().message());
  }
  return BorderlessOutcome::updated;
}

}  // namespace ql::launch
