/*
 * Messages pass through redact_log_line, and the whole resulting line is compared, the component
 * name in brackets included. The table covers how a message is split into words, which words are
 * hidden and when hiding carries over to the next word. The limits test covers the two cuts, one
 * on the message before it is split and one on the finished line.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "logs/redacted_line.hpp"

namespace {

using namespace ql::logs;

struct RedactCase {
  // This becomes part of the test's name, so it must be unique and hold only letters and digits.
  const char* name;
  std::string message;
  std::string line;
};

void PrintTo(const RedactCase& c, std::ostream* os) {
  *os << c.name;
}

class RedactLogLine : public ::testing::TestWithParam<RedactCase> {};

TEST_P(RedactLogLine, GivesTheExpectedLine) {
  EXPECT_EQ(redact_log_line("launcher", GetParam().message), GetParam().line);
}

const std::string kLong2100 = std::string(2100, 'a');

// Matching ignores ASCII case and finds sensitive words inside longer ones: "passwordless" is
// hidden, yet "ok" after it stays. A bare "token", a label with a colon or a key with an empty
// value also hides the next word. With key=value the key stays readable and everything after the
// first equals sign goes, so "a=b" leaves nothing behind. Authorization followed by a scheme hides
// two words, the scheme and the credential, while Cookie hides one.
INSTANTIATE_TEST_SUITE_P(
    Messages, RedactLogLine,
    ::testing::Values(
        RedactCase{"Empty", "", "[launcher]"},
        RedactCase{"PlainWordsUnchanged", "host started port=7777",
                   "[launcher] host started port=7777"},
        RedactCase{"WhiteSpaceCollapses",
                   "  a \t\tb\r\n\x0b\x0c"
                   "c  ",
                   "[launcher] a b c"},
        RedactCase{"UnicodeWhiteSpaceSplits",
                   "a\xC2\xA0"
                   "b\xE3\x80\x80"
                   "c\xE2\x80\xA8"
                   "d",
                   "[launcher] a b c d"},
        RedactCase{"KeyKeepsItsCase", "sessionToken=abc Ticket=x",
                   "[launcher] sessionToken=[redacted] Ticket=[redacted]"},
        RedactCase{"WordWithoutEqualsSign", "mode passwordless ok",
                   "[launcher] mode [redacted] ok"},
        RedactCase{"TwoEqualsSigns", "sessionToken=a=b", "[launcher] sessionToken=[redacted]"},
        RedactCase{"MatchOnlyAfterEqualsSign", "value=mytokenvalue", "[launcher] value=[redacted]"},
        RedactCase{"EverySensitiveWord",
                   "capability=1 challenge=2 secret=3 signature=4 auth_password=5",
                   "[launcher] capability=[redacted] challenge=[redacted] secret=[redacted] "
                   "signature=[redacted] auth_password=[redacted]"},
        RedactCase{"FullWidthLettersAreNotFolded", "\xEF\xBD\x94oken",
                   "[launcher] \xEF\xBD\x94oken"},
        // The value after a label is hidden as well.
        RedactCase{"ValueAfterLabel", "token abc next", "[launcher] [redacted] [redacted] next"},
        RedactCase{"ValueAfterColonLabel", "relay password: hunter2 ok",
                   "[launcher] relay [redacted] [redacted] ok"},
        RedactCase{"ValueAfterEmptyKey", "secret= hunter2 ok",
                   "[launcher] secret=[redacted] [redacted] ok"},
        RedactCase{"AuthorizationHeader", "Authorization: Bearer x tail",
                   "[launcher] Authorization: [redacted] [redacted] tail"},
        RedactCase{"BearerAlone", "using bearer abc.def tail",
                   "[launcher] using bearer [redacted] tail"},
        RedactCase{"AuthorizationKey", "authorization=Basic Zm9v tail",
                   "[launcher] authorization=[redacted] [redacted] tail"},
        RedactCase{"CookieHeader", "Cookie: sid=1 tail", "[launcher] Cookie: [redacted] tail"}),
    [](const auto& info) { return info.param.name; });

TEST(RedactLogLineLimits, CutsTheMessageAndTheLine) {
  // 5,000 characters of two bytes each: the message is cut to 4,096 characters first, and the
  // line, which passes 2,048 bytes with its second word, is cut to 2,048 characters.
  std::string wide;
  for (int i = 0; i < 5000; ++i) wide += "\xC3\xA9";
  const std::string line = redact_log_line("transport", wide);
  EXPECT_TRUE(line.starts_with("[transport] \xC3\xA9"));
  std::size_t chars = 0;
  // UTF-8 continuation bytes have 10 as their top two bits, so skipping them counts characters
  // instead of bytes.
  for (unsigned char c : line) chars += (c & 0xC0) != 0x80;
  EXPECT_EQ(chars, 2048u);
  // "[transport] " takes 12 one-byte characters, leaving 2,036 of the 2,048 for two-byte ones: 12
  // + 4,072 = 4,084 bytes.
  EXPECT_EQ(line.size(), 12u + 2u * 2036u);

  // An ASCII line crossing 2,048 bytes ends inside the crossing word; later words are gone.
  const std::string crossing =
      redact_log_line("launcher", std::string(2030, 'a') + " " + std::string(40, 'b') + " after");
  // "[launcher] " is 11 bytes, and with 2,030 letters and a space that makes 2,042, so six of the
  // forty b's still fit.
  EXPECT_EQ(crossing.size(), 2048u);
  EXPECT_TRUE(crossing.ends_with("a bbbbbb"));
  EXPECT_EQ(crossing.find("after"), std::string::npos);

  // The message is cut before it is split: a word after the first 4,096 characters is gone.
  const std::string cut = redact_log_line("launcher", std::string(4096, ' ') + "late");
  // The 4,096 spaces use up the whole allowance, and what remains is white space that collapses to
  // nothing, as for an empty message.
  EXPECT_EQ(cut, "[launcher]");
}

}  // namespace
