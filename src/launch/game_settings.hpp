// Borderless windowed display for the game: the three display-mode keys of the game's user
// settings section set to 1 in GameUserSettings.ini, the rest of the file left as it was.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ql::launch {

// <local app data>/Tessel/Saved/Config/WindowsClient/GameUserSettings.ini
std::filesystem::path game_settings_path(const std::filesystem::path& local_app_data);

// The settings text with the three keys set to 1 inside the last
// "[/Script/Tessel.TesselGameUserSettings]" section (added at the end when there is none).
// Missing keys go right after the section header; new lines take the file's line ending
// ("\r\n" unless the text uses only "\n").
std::string borderless_settings_text(std::string_view text);

enum class BorderlessOutcome { updated, already_borderless };

// Rewrites the file when needed (through "GameUserSettings.ini.velmora-tmp", flushed and
// renamed over it); a missing file counts as empty. The failure text when `local_app_data` is
// unknown or the file cannot be read (also when it is not UTF-8) or written; an unreadable file
// is left untouched.
[[nodiscard]] std::expected<BorderlessOutcome, std::string> force_borderless_display(
    const std::optional<std::filesystem::path>& local_app_data);

}  // namespace ql::launch
