// Sentences built from parts: a template holds the fixed words and named placeholders
// ("Couldn't stage {name}: {error}"), and the web UI's message table holds the same template
// under one key, so the UI finds the key by the template's shape and shows the variable parts
// in the player's language. Templates are written as named constants so that the table check
// sees them whole.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace ql::core {

using SentencePart = std::pair<std::string_view, std::string_view>;

// `sentence` with every "{name}" of `parts` replaced by its value. Placeholders without a part
// stay as they are; a value is inserted as it stands and never read for placeholders itself.
std::string fill_sentence(std::string_view sentence, std::initializer_list<SentencePart> parts);

}  // namespace ql::core
