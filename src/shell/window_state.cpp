/*
 * Turns the saved window states into JSON text and back, accepting a file only as a whole. Loading
 * reads the file and passes its text to the parser, which checks each window's entry; if one
 * fails, the file is moved aside and the caller starts with no states. Saving writes the same
 * seven keys that the entry check demands, so the two must change together.
 */
#include "shell/window_state.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/atomic_file.hpp"

namespace ql::shell {
namespace {

std::optional<WindowState> read_state(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  WindowState s;
  auto integer = [&](const char* key, int& out) {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_number_integer()) return false;
    out = it->get<int>();
    return true;
  };
  auto boolean = [&](const char* key, bool& out) {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
  };
  // Every key is required; the defaults in WindowState never stand in for a missing one.
  if (!integer("width", s.width) || !integer("height", s.height) || !integer("x", s.x) ||
      !integer("y", s.y) || !boolean("maximized", s.maximized) || !boolean("visible", s.visible) ||
      !boolean("fullscreen", s.fullscreen))
    return std::nullopt;
  // Only the size must be positive; x and y may be negative.
  if (s.width <= 0 || s.height <= 0) return std::nullopt;
  return s;
}

}  // namespace

std::optional<WindowStates> parse_window_states(std::string_view text) {
  // With exceptions off, broken or empty text yields a discarded value, which the object check
  // below turns into none.
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  WindowStates states;
  for (const auto& [label, value] : json.items()) {
    const auto state = read_state(value);
    if (!state) return std::nullopt;
    states.emplace(label, *state);
  }
  return states;
}

WindowStates load_window_states(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // A file that cannot be opened stays where it is; only one whose text fails to parse is renamed.
  if (!in) return {};
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  in.close();
  auto states = parse_window_states(text);
  if (!states) {
    std::error_code ec;
    std::filesystem::rename(file, file.string() + ".bad", ec);
    return {};
  }
  return std::move(*states);
}

bool save_window_states(const std::filesystem::path& file, const WindowStates& states) {
  // Starting from an object makes an empty map save as {}, which loads again; a default null would
  // be refused.
  nlohmann::json json = nlohmann::json::object();
  for (const auto& [label, s] : states) {
    json[label] = {{"width", s.width},
                   {"height", s.height},
                   {"x", s.x},
                   {"y", s.y},
                   {"maximized", s.maximized},
                   {"visible", s.visible},
                   {"fullscreen", s.fullscreen}};
  }
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  return platform::replace_file(file, json.dump(2) + '\n').has_value();
}

}  // namespace ql::shell
