/*
 * Runs fill_sentence over small templates and compares each result with the exact sentence
 * expected, including the cases where braces must survive untouched.
 */
#include "core/sentence_template.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using ql::core::fill_sentence;

TEST(SentenceTemplate, FillsNamedPlaceholdersAndLeavesTheRest) {
  struct FillCase {
    const char* what;
    // Filled in while the table is built, so every call has run before the first comparison.
    std::string got;
    std::string expected;
  };
  // Values go in by name in a single pass: an inserted "{status}" stays as text, while the
  // template's own {status} becomes 500.
  const FillCase cases[] = {
      {"one placeholder", fill_sentence("Couldn't open {name}.", {{"name", "a.dll"}}),
       "Couldn't open a.dll."},
      {"two, in any order of parts",
       fill_sentence("Couldn't stage {name}: {error}", {{"error", "disk full"}, {"name", "x.dll"}}),
       "Couldn't stage x.dll: disk full"},
      {"a placeholder used twice", fill_sentence("{a} and {a}", {{"a", "1"}}), "1 and 1"},
      {"a value that looks like a placeholder is not read again",
       fill_sentence("{fallback} ({status})", {{"fallback", "{status}"}, {"status", "500"}}),
       "{status} (500)"},
      {"a placeholder without a part stays", fill_sentence("Hi {who}.", {{"other", "x"}}),
       "Hi {who}."},
      {"an unclosed brace stays", fill_sentence("Odd {name", {{"name", "x"}}), "Odd {name"},
      {"an empty value", fill_sentence("Failed: {error}", {{"error", ""}}), "Failed: "},
  };
  for (const FillCase& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
}

}  // namespace
