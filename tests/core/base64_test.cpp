// Base64 in its two written forms: standard and padded, URL-safe and unpadded.
#include "core/base64.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

TEST(Base64, OnlyTheCanonicalPaddedFormDecodes) {
  struct Case {
    const char* text;
    std::optional<std::string> decoded;
  };
  const std::vector<Case> cases = {
      {"", std::string()},
      {"Zg==", std::string("f")},
      {"Zm8=", std::string("fo")},
      {"Zm9v", std::string("foo")},
      {"+/+/", std::string("\xfb\xff\xbf")},
      {"Zg", std::nullopt},        // padding missing
      {"Zg=", std::nullopt},       // padding short
      {"Zh==", std::nullopt},      // unused bits not zero
      {"Zm9=", std::nullopt},      // unused bits not zero
      {"Z===", std::nullopt},      // too much padding
      {"Zg==Zg==", std::nullopt},  // padding inside
      {"Zm9v\n", std::nullopt},    // line break
      {"Zm 9", std::nullopt},      // blank
      {"Zm-_", std::nullopt},      // URL-safe alphabet
  };
  for (const auto& c : cases) {
    const auto got = ql::core::decode_base64(c.text);
    if (!c.decoded) {
      EXPECT_FALSE(got) << c.text;
      continue;
    }
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(std::string(got->begin(), got->end()), *c.decoded) << c.text;
    EXPECT_EQ(ql::core::encode_base64(*got), c.text);
  }
}

TEST(Base64, UrlFormDecodesOnlyWithoutPaddingAndWithZeroUnusedBits) {
  struct Case {
    const char* text;
    std::optional<std::string> decoded;
  };
  const std::vector<Case> cases = {
      {"", std::string()},
      {"Zg", std::string("f")},
      {"Zm8", std::string("fo")},
      {"Zm9v", std::string("foo")},
      {"-_-_", std::string("\xfb\xff\xbf")},
      {"eyJleHAiOjF9", std::string("{\"exp\":1}")},
      {"Z", std::nullopt},     // one digit holds no byte
      {"Zg==", std::nullopt},  // padding
      {"Zh", std::nullopt},    // unused bits not zero
      {"+/+/", std::nullopt},  // standard alphabet
      {"Zm 9", std::nullopt},  // blank
  };
  for (const auto& c : cases) {
    const auto got = ql::core::decode_base64url(c.text);
    if (!c.decoded) {
      EXPECT_FALSE(got) << c.text;
      continue;
    }
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(std::string(got->begin(), got->end()), *c.decoded) << c.text;
  }
}

}  // namespace
