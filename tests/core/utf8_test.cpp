/*
 * Exercises UTF-8 validation, lossy repair, and decoding and encoding of single code points, plus
 * lower-case hex output. The first test feeds the same bytes to the validator and the repairer so
 * that their answers can be compared; the second takes each code point through decoding and back.
 */
#include "core/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/hex.hpp"

namespace {

using namespace ql::core;

struct Case {
  const char* name;
  std::string bytes;
  bool valid;
  std::string lossy;  // what utf8_lossy answers
};

const std::string kFffd = "\xEF\xBF\xBD";

TEST(Utf8, ValidatesAndReplacesMaximalSubparts) {
  // One U+FFFD stands for each maximal subpart, not for each byte or each sequence. E2 82 is a
  // valid start cut short, so it gives one; in E0 80 AF the 80 may not follow E0, so all three
  // bytes are replaced separately.
  const Case cases[] = {
      {"empty", "", true, ""},
      {"ascii", "abc", true, "abc"},
      {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true,
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"last scalar U+10FFFF", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},
      {"U+FFFD itself", kFffd, true, kFffd},
      {"overlong slash (C0 AF)", "\xC0\xAF", false, kFffd + kFffd},
      {"overlong two-byte (C1 BF)", "\xC1\xBF", false, kFffd + kFffd},
      {"overlong three-byte (E0 80 AF)", "\xE0\x80\xAF", false, kFffd + kFffd + kFffd},
      {"overlong four-byte (F0 80 80 AF)", "\xF0\x80\x80\xAF", false,
       kFffd + kFffd + kFffd + kFffd},
      {"high surrogate U+D800", "\xED\xA0\x80", false, kFffd + kFffd + kFffd},
      {"low surrogate U+DFFF", "\xED\xBF\xBF", false, kFffd + kFffd + kFffd},
      {"past U+10FFFF (F4 90)", "\xF4\x90\x80\x80", false, kFffd + kFffd + kFffd + kFffd},
      {"F5 lead", "\xF5\x80\x80\x80", false, kFffd + kFffd + kFffd + kFffd},
      {"lone continuation", "a\x80z", false, "a" + kFffd + "z"},
      {"truncated two-byte at end", "a\xC3", false, "a" + kFffd},
      {"truncated three-byte is one subpart", "\xE2\x82z", false, kFffd + "z"},
      {"truncated four-byte is one subpart", "\xF0\x9F\x98", false, kFffd},
      {"lead before ascii", "\xF0z", false, kFffd + "z"},
      {"FF byte", "\xFF", false, kFffd},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.name;
    EXPECT_EQ(utf8_lossy(c.bytes), c.lossy) << c.name;
    // Repaired output must itself be valid, whatever the input was.
    EXPECT_TRUE(is_valid_utf8(utf8_lossy(c.bytes))) << c.name;
  }
}

TEST(Utf8, DecodesScalarsAndEncodesThemBack) {
  // The rows sit at the edges of each encoded length and on both sides of the surrogate gap. NUL
  // needs the counted string constructor, since a plain "\0" literal would give an empty string.
  const struct {
    char32_t code_point;
    std::string bytes;
  } cases[] = {
      {U'\0', std::string(1, '\0')}, {0x7F, "\x7F"},           {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},           {0x800, "\xE0\xA0\x80"},  {0xD7FF, "\xED\x9F\xBF"},
      {0xE000, "\xEE\x80\x80"},      {0xFFFF, "\xEF\xBF\xBF"}, {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"}};
  for (const auto& c : cases) {
    // The leading "x" makes the decoder start at index 1, which shows that length counts from the
    // given position and not from the start of the text.
    const auto decoded = decode_utf8_at("x" + c.bytes, 1);
    ASSERT_TRUE(decoded) << std::hex << static_cast<std::uint32_t>(c.code_point);
    EXPECT_EQ(decoded->code_point, c.code_point);
    EXPECT_EQ(decoded->length, c.bytes.size());
    std::string encoded;
    append_utf8(encoded, c.code_point);
    EXPECT_EQ(encoded, c.bytes);
  }
  EXPECT_FALSE(decode_utf8_at("\xED\xA0\x80", 0));
  EXPECT_FALSE(decode_utf8_at("\xC0\x80", 0));
}

TEST(Hex, LowerCaseTwoDigitsAByte) {
  const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff, 0x7e};
  // Each byte keeps its leading zero, so 0x0f gives "0f" and the output is twice as long as the
  // input.
  EXPECT_EQ(to_lower_hex(bytes), "000fa0ff7e");
  EXPECT_EQ(to_lower_hex({}), "");
}

}  // namespace
