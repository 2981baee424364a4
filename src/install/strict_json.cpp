#include "install/strict_json.hpp"

#include <string>
#include <unordered_set>
#include <vector>

namespace ql::install {

std::optional<nlohmann::json> parse_strict_json(
    std::string_view text,
    const std::function<bool(std::size_t, std::string_view)>& must_be_unique) {
  std::vector<std::unordered_set<std::string>> names;
  bool repeated = false;
  auto on_event = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& value) {
    using E = nlohmann::json::parse_event_t;
    if (event == E::object_start || event == E::array_start) names.emplace_back();
    if (event == E::object_end || event == E::array_end) names.pop_back();
    if (event == E::key && !names.empty()) {
      const auto& name = value.get_ref<const std::string&>();
      if (must_be_unique(names.size(), name) && !names.back().insert(name).second) repeated = true;
    }
    return true;
  };
  try {
    auto j = nlohmann::json::parse(text.begin(), text.end(), on_event);
    if (repeated) return std::nullopt;
    return j;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

}  // namespace ql::install
