/*
 * Runs tables of input through the rules for server addresses, server names, realm names and realm
 * host keys, each of which gives either the cleaned text or the sentence for the rule that was
 * broken. The four validators share one signature, so a single helper checks all the tables.
 * Because the exact sentence is compared, a table also shows which rule answers first. The
 * remaining tests cover host names, the official address, shortened keys and the check of a whole
 * stored entry.
 */
#include "servers/model/rules.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace ql::servers;

constexpr std::string_view kOfficialUrl = "https://api.velmora.example";

struct RuleCase {
  std::string input;
  std::string expected;  // the cleaned value, or the sentence
  bool ok;
};

std::string outcome(const std::expected<std::string, std::string>& r) {
  return r ? *r : r.error();
}

void check(const std::vector<RuleCase>& cases,
           std::expected<std::string, std::string> (*rule)(std::string_view)) {
  for (const auto& c : cases) {
    const auto r = rule(c.input);
    // Success is compared apart from the text, since both outcomes are strings and a sentence
    // returned as a value would otherwise pass.
    EXPECT_EQ(r.has_value(), c.ok) << c.input;
    EXPECT_EQ(outcome(r), c.expected) << c.input;
  }
}

TEST(ServerAddress, NormalisesOrRefusesWithTheRuleBroken) {
  const std::string only_origin = address_only_origin_sentence();
  const std::string s(kAddressDisallowedChars);
  check(
      {
          {"HTTPS://Play.Example.COM:443/", "https://play.example.com", true},
          {"https://Play.Example.com:8443", "https://play.example.com:8443", true},
          {"  https://a.example  ", "https://a.example", true},
          {"\u00a0https://a.example\u3000", "https://a.example", true},
          {"https://a.example:", "https://a.example", true},
          {"https://a.example:08443", "https://a.example:8443", true},
          {"http://localhost", "http://localhost", true},
          {"http://LOCALHOST:8080/", "http://localhost:8080", true},
          {"http://127.0.0.1:80", "http://127.0.0.1", true},
          {"http://[::1]:3000", "http://[::1]:3000", true},
          {"https://[2001:DB8:0:0:0:0:0:1]", "https://[2001:db8::1]", true},
          {"https://[::ffff:192.168.0.1]", "https://[::ffff:c0a8:1]", true},
          {"https://0x7f.1", "https://127.0.0.1", true},
          {"https://10.0.0.1:1", "https://10.0.0.1:1", true},
          {"https://bücher.example", "https://xn--bcher-kva.example", true},
          {"https://B\u00dcCHER.example", "https://xn--bcher-kva.example", true},
          {"https://a%2Eexample", "https://a.example", true},
          {"", address_empty_sentence(), false},
          {" \t\u2003", address_empty_sentence(), false},
          // 300 characters pass the length step (and fail on the label's length).
          {"https://" + std::string(292, 'a'), std::string(kAddressBadHostName), false},
          {"https://" + std::string(293, 'a'), s, false},
          {"https://a\u00a0b.example", s, false},
          {"https://a b", s, false},
          {"https://a\x7f.example", s, false},
          {"https://a\u0085.example", s, false},
          {"a.example:8443", std::string(kAddressNeedsScheme), false},
          {"ftp://a.example", std::string(kAddressBadScheme), false},
          {"https://", std::string(kAddressNoHost), false},
          {"https:///", std::string(kAddressNoHost), false},
          {"https://a.example//", only_origin, false},
          {"https://a.example/path", only_origin, false},
          {"https://a.example?x", only_origin, false},
          {"https://a.example#x", only_origin, false},
          {"https://user@a.example", only_origin, false},
          {"https://a.example\\x", only_origin, false},
          {"https://a.example:65536", std::string(kAddressInvalid), false},
          {"https://a.example:8x", std::string(kAddressInvalid), false},
          {"https://:443", std::string(kAddressInvalid), false},
          {"https://[::1", std::string(kAddressInvalid), false},
          {"https://[1:2:3]", std::string(kAddressInvalid), false},
          {"https://1.2.3.256", std::string(kAddressInvalid), false},
          {"https://a<b", std::string(kAddressInvalid), false},
          {"https://a.example:0", std::string(kAddressBadPort), false},
          {"http://127.0.0.2", std::string(kAddressHttpOnlyLoopback), false},
          {"http://192.168.1.10:8080", std::string(kAddressHttpOnlyLoopback), false},
          {"http://a.example", std::string(kAddressHttpOnlyLoopback), false},
          {"https://0.0.0.0", std::string(kAddressIpNotServer), false},
          {"https://224.0.0.1", std::string(kAddressIpNotServer), false},
          {"https://239.255.255.255", std::string(kAddressIpNotServer), false},
          {"https://255.255.255.255", std::string(kAddressIpNotServer), false},
          {"https://[ff02::1]", std::string(kAddressIpNotServer), false},
          {"https://[::]", std::string(kAddressIpNotServer), false},
          {"https://a_b.example", std::string(kAddressBadHostName), false},
          {"https://-a.example", std::string(kAddressBadHostName), false},
          {"https://a.example.", std::string(kAddressBadHostName), false},
          {"https://" + std::string(64, 'a') + ".example", std::string(kAddressBadHostName), false},
      },
      validate_server_address);
}

TEST(ServerAddress, SentencesQuoteTheExampleAddress) {
  // Both sentences are built around kExampleAddress, so the expected text is built from it too and
  // follows a change of the example.
  EXPECT_EQ(address_empty_sentence(),
            "Enter the server address, for example " + std::string(kExampleAddress) + ".");
  EXPECT_EQ(address_only_origin_sentence(), "Use only the scheme, host and optional port, like " +
                                                std::string(kExampleAddress) + " or " +
                                                std::string(kExampleAddress) +
                                                ":8443 (no path, query, fragment or user name).");
}

TEST(ServerAddress, ANormalisedAddressNormalisesToItself) {
  // Stored entries are refused unless their address is already in normal form, so normalising
  // twice must change nothing. The first IPv6 address has two zero runs of equal length, of which
  // one can be shortened, so that choice has to be stable.
  for (const char* text :
       {"HTTPS://Play.Example.COM:443/", "https://[2001:db8:0:0:1:0:0:1]:8443", "http://[::1]",
        "https://bücher.example", "https://0x7f.1", "https://10.1:9"}) {
    const auto once = validate_server_address(text);
    ASSERT_TRUE(once) << text << ": " << once.error();
    EXPECT_EQ(validate_server_address(*once), once) << text;
  }
}

TEST(ServerAddress, HostNamesAndTheOfficialAddress) {
  // This check expects a name already in lowercase. A label may have 63 characters but not 64, may
  // not be empty, and may not end in a hyphen.
  EXPECT_TRUE(is_valid_host_name("a-1.example"));
  EXPECT_TRUE(is_valid_host_name(std::string(63, 'a') + ".b"));
  for (std::string bad :
       {std::string(), std::string("a..b"), std::string("a."), std::string("A.example"),
        std::string("a_b"), std::string("a-.b"), std::string(64, 'a'), std::string(254, 'a')}) {
    EXPECT_FALSE(is_valid_host_name(bad)) << bad;
  }
  // Both sides are normalised before they are compared, so case and the closing slash do not
  // matter, but a different port does.
  EXPECT_TRUE(is_official_address("https://api.velmora.example", "HTTPS://API.Velmora.example/"));
  EXPECT_FALSE(is_official_address("https://api.velmora.example:8443", kOfficialUrl));
  // Equal text is not enough: a plain http loopback address does not count as official even
  // against itself.
  EXPECT_FALSE(is_official_address("http://localhost", "http://localhost"));
  // An official address that cannot be parsed gives false, not an error.
  EXPECT_FALSE(is_official_address("https://x.example", "not an address"));
}

TEST(ServerName, TrimsAndCountsCharacters) {
  // Each é takes two bytes in UTF-8, so this is 80 bytes but 40 characters. It passes and one more
  // é fails, which shows that characters are counted.
  const std::string forty_non_ascii = [] {
    std::string s;
    for (int i = 0; i < 40; ++i) s += "é";
    return s;
  }();
  // Spaces at the ends are trimmed, but control characters are refused, even the one that ends the
  // text.
  check(
      {
          {"  My Server  ", "My Server", true},
          {forty_non_ascii, forty_non_ascii, true},
          {"Ünïcode ★ 名前", "Ünïcode ★ 名前", true},
          {"   ", std::string(kNameEmpty), false},
          {"", std::string(kNameEmpty), false},
          {forty_non_ascii + "é", std::string(kNameTooLong), false},
          {"a\tb", std::string(kNameDisallowedChars), false},
          {"a\u0085b", std::string(kNameDisallowedChars), false},
          {"a\x7f", std::string(kNameDisallowedChars), false},
      },
      validate_server_name);
}

TEST(RealmName, LowercaseLettersDigitsAndHyphensOnly) {
  const std::string rule(kRealmNameRule);
  // Capitals are refused here, not lowercased as in addresses, and a hyphen may stand first or
  // last, unlike in a host name. Two characters are too few, 24 fit and 25 do not.
  check(
      {
          {" ember-hold ", "ember-hold", true},
          {"-a-", "-a-", true},
          {std::string(24, 'z'), std::string(24, 'z'), true},
          {"ab", rule, false},
          {std::string(25, 'z'), rule, false},
          {"Ember-Hold", rule, false},
          {"ember hold", rule, false},
          {"ember_hold", rule, false},
          {"", rule, false},
      },
      validate_realm_name);
}

TEST(RealmHostKey, CheckedAndShortened) {
  const std::string refused(kHostKeyRefused);
  const std::string base64_44 = "MCowBQYDK2VwAyEAGb9ECWmEzf6FQbrBZ9w7lshQhqowtrbLDFw4rXAxZuE=";
  // Keys of 16 to 512 characters pass; the longest one here is 9 plus 503. Both the standard and
  // the URL-style Base64 characters are allowed. Outer spaces are trimmed, but a space inside is
  // refused.
  check(
      {
          {base64_44.substr(0, 44), base64_44.substr(0, 44), true},
          {" " + std::string(16, 'A') + " ", std::string(16, 'A'), true},
          {"ab-_+/=09" + std::string(503, 'x'), "ab-_+/=09" + std::string(503, 'x'), true},
          {std::string(15, 'A'), refused, false},
          {std::string(513, 'A'), refused, false},
          {"AAAAAAAA AAAAAAAA", refused, false},
          {"AAAAAAAAAAAAAAAA!", refused, false},
      },
      check_realm_host_key);
  // The first and last eight characters are kept around an ellipsis, so of these 17 just the 8 in
  // the middle is hidden. A key of 16 would lose nothing and is shown whole.
  EXPECT_EQ(host_key_fingerprint("0123456789abcdefg"), "01234567\u20269abcdefg");
  EXPECT_EQ(host_key_fingerprint("0123456789abcdef"), "0123456789abcdef");
}

TEST(ServerEntryCheck, GivesTheLocalServersTargetOrItsSentence) {
  auto local = [](std::string id, std::optional<std::string> url) {
    return ServerEntry{std::move(id), ServerKind::local, "Home",      std::move(url),
                       std::nullopt,  std::nullopt,      std::nullopt};
  };
  const auto ok = validate_server_entry(local("s-1", "https://home.example:8443"), kOfficialUrl);
  // There are two layers: the outer one says the entry is valid, the inner one that it has a
  // target of its own.
  ASSERT_TRUE(ok && *ok);
  EXPECT_EQ(**ok, ql::backend::BackendTarget::custom_server("s-1", "https://home.example:8443"));

  ServerEntry realm{"s-2",   ServerKind::realm, "R",         std::nullopt,
                    "ember", std::nullopt,      std::nullopt};
  // A realm is valid but has no target of its own, so this is success with an empty value.
  EXPECT_EQ(validate_server_entry(realm, kOfficialUrl), std::nullopt);

  // Stored values are not repaired here: a closing slash or a capital, which the address rule
  // would clean, makes the entry invalid. A local server may not use the official address either,
  // even when it is well formed.
  const std::vector<std::pair<ServerEntry, std::string_view>> refused = {
      {local("S-1", "https://home.example"), kEntryInvalidId},
      {local("official", "https://home.example"), kEntryInvalidId},
      {local(std::string(41, 'a'), "https://home.example"), kEntryInvalidId},
      {local("s-1", "https://home.example/"), kEntryInvalidAddress},
      {local("s-1", "https://HOME.example"), kEntryInvalidAddress},
      {local("s-1", std::nullopt), kEntryInvalidAddress},
      {local("s-1", "https://api.velmora.example"), kOfficialAddress},
  };
  for (const auto& [entry, sentence] : refused) {
    const auto r = validate_server_entry(entry, kOfficialUrl);
    ASSERT_FALSE(r) << entry.id;
    EXPECT_EQ(r.error(), sentence) << entry.id;
  }
}

}  // namespace
