// Account records: the strict reading of accounts and sessions, the reply written back in record
// order, and the lifetime read from an access token.
#include <gtest/gtest.h>

#include "auth/access_token_lifetime.hpp"
#include "auth/account_records.hpp"

namespace ql::auth {
namespace {

// Checks the strict readers and the account writer against literal JSON. An account that was read
// is written back and compared as text, so member order and omitted members count. The text here
// is an object without its braces: account() adds extra members and closes it, and the expected
// replies are built from the same text. The second half builds access tokens by hand with b64()
// and jwt() and compares the lifetime read from them.
constexpr const char* kBase =
    R"("userId":"u1","displayName":"Ada","email":"ada@example.com","discordLinked":false,)"
    R"("status":"active","approvalStatus":"approved","needsUsername":false)";

// The extra text lands directly after the last member of kBase, so it must be empty or begin with
// a comma.
std::string account(std::string extra = "") {
  return std::string("{") + kBase + extra + "}";
}

struct AccountCase {
  const char* name;
  std::string body;
  const char* reply;  // nullptr: unreadable
};

class AccountReading : public ::testing::TestWithParam<AccountCase> {};

TEST_P(AccountReading, ReadsStrictlyAndWritesInRecordOrder) {
  const auto read = read_native_account(GetParam().body);
  if (GetParam().reply == nullptr) {
    EXPECT_FALSE(read) << GetParam().body;
    return;
  }
  ASSERT_TRUE(read) << GetParam().body;
  EXPECT_EQ(write_native_account(*read).dump(), GetParam().reply);
}

// AccountCase keeps a bare pointer to the expected reply, so the string behind it has to outlive
// the test parameters; c_str() on a temporary account() would dangle.
const std::string kReplyBase = account();

// A null link counts as absent and is left out of the reply, but a null email makes the account
// unreadable. Unknown members are skipped, nested ones included, yet a repeated name is refused
// even among them: one "future" passes, two fail.
INSTANTIATE_TEST_SUITE_P(
    Bodies, AccountReading,
    ::testing::Values(
        AccountCase{"no_links", account(), kReplyBase.c_str()},
        AccountCase{"null_google", account(R"(,"google":null)"), kReplyBase.c_str()},
        AccountCase{"unknown_members", account(R"(,"future":{"a":[1,{"b":null}]},"n":3)"),
                    kReplyBase.c_str()},
        AccountCase{"null_email",
                    R"({"userId":"u1","displayName":"Ada","email":null,)"
                    R"("discordLinked":false,"status":"active",)"
                    R"("approvalStatus":"approved","needsUsername":false})",
                    nullptr},
        AccountCase{"needs_username_as_text",
                    R"({"userId":"u1","displayName":"Ada","email":"e","discordLinked":false,)"
                    R"("status":"active","approvalStatus":"approved","needsUsername":"true"})",
                    nullptr},
        AccountCase{"duplicate_member", account(R"(,"userId":"u2")"), nullptr},
        AccountCase{"duplicate_unread_member", account(R"(,"future":1,"future":2)"), nullptr},
        AccountCase{"duplicate_member_in_a_link",
                    account(R"(,"google":{"linked":true,"x":1,"x":1})"), nullptr},
        AccountCase{"trailing_object", account() + "{}", nullptr},
        AccountCase{"link_without_linked", account(R"(,"google":{"email":"g@x"})"), nullptr},
        AccountCase{"link_of_wrong_type", account(R"(,"discord":true)"), nullptr},
        AccountCase{"cut_short", account().substr(0, 40), nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AccountWriting, LinksComeDiscordFirstAndLeaveAbsentNamesOut) {
  auto google_only = read_native_account(account(R"(,"google":{"linked":false})"));
  ASSERT_TRUE(google_only);
  EXPECT_EQ(write_native_account(*google_only).dump(),
            std::string("{") + kBase + R"(,"google":{"linked":false}})");
  // The input has google first and a null email; the reply puts discord first and drops the email
  // instead of writing null.
  auto both = read_native_account(account(
      R"(,"google":{"email":null,"linked":true},"discord":{"username":"ada#1","linked":true})"));
  ASSERT_TRUE(both);
  EXPECT_EQ(write_native_account(*both).dump(),
            std::string("{") + kBase +
                R"(,"discord":{"linked":true,"username":"ada#1"},"google":{"linked":true}})");
}

TEST(SessionReading, NeedsBothTokensAndTheAccount) {
  const std::string acc = account();
  EXPECT_TRUE(
      read_native_session(R"({"accessToken":"a","refreshToken":"r","account":)" + acc + "}"));
  EXPECT_FALSE(read_native_session(R"({"accessToken":"a","account":)" + acc + "}"));
  EXPECT_FALSE(read_native_session(R"({"refreshToken":"r","accessToken":"a"})"));
  EXPECT_FALSE(
      read_native_session(R"({"accessToken":"a","refreshToken":null,"account":)" + acc + "}"));
  // The session has no use for n, but its repetition alone makes the body unreadable.
  EXPECT_FALSE(read_native_session(R"({"accessToken":"a","refreshToken":"r","n":1,"n":1,)"
                                   R"("account":)" +
                                   acc + "}"));
}

// base64url without padding.
std::string b64(std::string_view payload) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // The low end holds the bits not yet written; older bits above them are masked off by 63. For
  // the single byte { (01111011) the loop writes 011110 = 30, the letter e, and keeps two bits.
  std::uint32_t buffer = 0;
  int bits = 0;
  for (unsigned char c : payload) {
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlphabet[(buffer >> bits) & 63]);
    }
  }
  // Two or four leftover bits move to the top of a last group with zeros below: for { the bits 11
  // become 110000 = 48, the letter w, so the result is "ew".
  if (bits > 0) out.push_back(kAlphabet[(buffer << (6 - bits)) & 63]);
  return out;
}

std::string jwt(std::string_view payload) {
  return "eyJhbGciOiJIUzI1NiJ9." + b64(payload) + ".sig";
}

struct LifetimeCase {
  const char* name;
  std::string token;
  std::optional<std::uint64_t> lifetime;
};

class TokenLifetime : public ::testing::TestWithParam<LifetimeCase> {};

TEST_P(TokenLifetime, IsExpMinusIatOfAStrictPayload) {
  EXPECT_EQ(access_token_lifetime(GetParam().token), GetParam().lifetime);
}

// The first case gives 4600 - 1000 = 3600. With exp 9 and iat 10 an unsigned subtraction would
// wrap to the very value of "largest", so the order must be checked first. 1e2 is refused although
// it equals 100: plain digits are required. In "unused_bits_set" the 19 payload bytes make 26
// characters; the added B makes 27, or 162 bits, which is 20 bytes and two spare bits that B sets
// to 01.
INSTANTIATE_TEST_SUITE_P(
    Tokens, TokenLifetime,
    ::testing::Values(
        LifetimeCase{"hour", jwt(R"({"iat":1000,"exp":4600,"sub":"u"})"), 3600},
        LifetimeCase{"payload_to_the_end", "h." + b64(R"({"iat":0,"exp":90})"), 90},
        LifetimeCase{"largest", jwt(R"({"iat":0,"exp":18446744073709551615})"),
                     18446744073709551615ULL},
        LifetimeCase{"exp_before_iat", jwt(R"({"iat":10,"exp":9})"), std::nullopt},
        LifetimeCase{"fraction", jwt(R"({"iat":1.5,"exp":900})"), std::nullopt},
        LifetimeCase{"exponent", jwt(R"({"iat":1e2,"exp":900})"), std::nullopt},
        LifetimeCase{"negative", jwt(R"({"iat":-1,"exp":900})"), std::nullopt},
        LifetimeCase{"text", jwt(R"({"iat":"1","exp":900})"), std::nullopt},
        LifetimeCase{"missing_exp", jwt(R"({"iat":1})"), std::nullopt},
        LifetimeCase{"padding", "h." + b64(R"({"iat":0,"exp":900})") + "=.s", std::nullopt},
        LifetimeCase{"unused_bits_set", "h." + b64(R"({"iat":0,"exp":900})") + "B.s", std::nullopt},
        LifetimeCase{"no_dot", "abcdef", std::nullopt},
        LifetimeCase{"not_json", jwt("iat exp"), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ql::auth
