// The name of a parameterised test case made from the case's own text: letters and digits kept,
// every other byte as '_', at most 40 of them, then the case's index, so that two texts that
// read alike stay apart. Names stay the same from one listing to the next, so a case can be
// selected and followed by name.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ql::testing {

inline std::string param_name(std::string_view text, std::size_t index) {
  std::string name;
  for (const char c : text.substr(0, 40)) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    name += kept ? c : '_';
  }
  return name + "_" + std::to_string(index);
}

}  // namespace ql::testing
