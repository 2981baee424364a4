/*
 * Copies a template into a new string in one left-to-right pass, swapping in a value where a
 * braced name matches a part.
 */
#include "core/sentence_template.hpp"

namespace ql::core {

std::string fill_sentence(std::string_view sentence, std::initializer_list<SentencePart> parts) {
  std::string out;
  out.reserve(sentence.size() + 32);
  std::size_t i = 0;
  while (i < sentence.size()) {
    if (sentence[i] == '{') {
      const std::size_t close = sentence.find('}', i + 1);
      if (close != std::string_view::npos) {
        const std::string_view name = sentence.substr(i + 1, close - i - 1);
        const SentencePart* found = nullptr;
        for (const SentencePart& part : parts) {
          // The search runs on after a match, so the last part of a given name wins.
          if (part.first == name) found = &part;
        }
        if (found != nullptr) {
          out += found->second;
          i = close + 1;
          continue;
        }
      }
    }
    // An unmatched brace is copied alone, so "{a{name}" still fills {name}.
    out += sentence[i];
    ++i;
  }
  return out;
}

}  // namespace ql::core
