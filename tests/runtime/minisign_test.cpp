// Minisign signatures of self-update downloads: good ones in both algorithms verify; a bad
// signature, a wrong key id, a changed trusted comment, a malformed file or an update that is
// not newer are refused.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "config/settings.hpp"
#include "core/base64.hpp"
#include "runtime/minisign.hpp"
#include "tests/runtime/minisign_files.hpp"
#include "tests/runtime/test_signer.hpp"

namespace {

using namespace ql::runtime;
using ql::testing::bytes_of;
using ql::testing::TestSigner;
using Bytes = std::vector<std::uint8_t>;
using ql::testing::blake2b;
using ql::testing::SignatureParts;
using ql::testing::with;

std::string key_file(const TestSigner& signer) {
  return ql::testing::minisign_key_file(signer);
}
std::string signature_file(const TestSigner& signer, const Bytes& data,
                           const SignatureParts& parts = {}) {
  return ql::testing::minisign_signature_file(signer, data, parts);
}

TEST(Minisign, GoodSignaturesInBothAlgorithmsVerify) {
  const TestSigner signer;
  const auto key = read_minisign_public_key(key_file(signer));
  ASSERT_TRUE(key) << key.error();
  const Bytes data = bytes_of("launcher executable bytes");
  // "ED" is a signature of the data's BLAKE2b digest and "Ed" one of the data itself; the verifier
  // must choose by the letters in the file. On success it answers the trusted comment.
  for (const char* algorithm : {"ED", "Ed"}) {
    SignatureParts parts;
    parts.algorithm = algorithm;
    const auto comment = verify_minisign(*key, signature_file(signer, data, parts), data);
    ASSERT_TRUE(comment) << algorithm << ": " << comment.error();
    EXPECT_EQ(*comment, parts.trusted_comment);
  }
}

TEST(Minisign, TamperedSignaturesAreRefused) {
  const TestSigner signer;
  // Its files carry the default key id as well, so the id check passes and only the signature can
  // give it away.
  const TestSigner stranger;
  const auto key = *read_minisign_public_key(key_file(signer));
  const Bytes data = bytes_of("launcher executable bytes");
  std::string crlf = signature_file(signer, data);
  // After the insertion the line feed sits at at + 1, so the search goes on from at + 2; starting
  // any earlier would find the same one again and never end.
  for (std::size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2)) {
    crlf.insert(at, "\r");
  }

  struct Case {
    const char* what;
    std::string signature;
    Bytes data;
    const char* sentence;
  };
  // Flip values count from 1: 5 changes byte 4, in the signature's first half R, and 50 changes
  // byte 49, in the second half S, which starts at byte 32. The "Ed" signature over the digest is
  // a genuine one, but of the 64 digest bytes, so it must fail when checked against the data.
  const std::vector<Case> cases = {
      {"lines ending in CR LF", crlf, data, "verified"},
      {"another file", signature_file(signer, data), bytes_of("launcher executable byteS"),
       kUpdateSignatureFailed},
      {"a bit of R flipped",
       signature_file(signer, data, with([](SignatureParts& p) { p.flip_signature_byte = 5; })),
       data, kUpdateSignatureFailed},
      {"a bit of S flipped",
       signature_file(signer, data, with([](SignatureParts& p) { p.flip_signature_byte = 50; })),
       data, kUpdateSignatureFailed},
      {"signed by another key under our key id", signature_file(stranger, data), data,
       kUpdateSignatureFailed},
      {"another key id", signature_file(signer, data, with([](SignatureParts& p) {
                                          // The signature itself is right here; the id alone leads
                                          // to the wrong-key sentence.
                                          p.key_id =
                                              std::array<std::uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8};
                                        })),
       data, kUpdateSignatureWrongKey},
      {"trusted comment changed", signature_file(signer, data, with([](SignatureParts& p) {
                                                   // The data's signature still holds, so only the
                                                   // global signature, made over the original comment,
                                                   // can catch this.
                                                   p.shown_comment =
                                                       "timestamp:1790000000\tfile:other";
                                                 })),
       data, kUpdateTrustedCommentFailed},
      {"legacy signature of the digest",
       signature_file(signer, blake2b(data), with([](SignatureParts& p) { p.algorithm = "Ed"; })),
       data, kUpdateSignatureFailed},
      {"unknown algorithm",
       signature_file(signer, data, with([](SignatureParts& p) { p.algorithm = "EX"; })), data,
       kUpdateSignatureMalformed},
      {"empty", "", data, kUpdateSignatureMalformed},
      {"no trusted comment line",
       [&] {
         // "untrusted comment: " in the first line contains the searched text at offset 2, so the
         // search starts at 20 to skip it. 17 is the length of "trusted comment: ".
         std::string s = signature_file(signer, data);
         s.replace(s.find("trusted comment: ", 20), 17, "comment: ");
         return s;
       }(),
       data, kUpdateSignatureMalformed},
      {"base64 of the signature file instead of its text",
       ql::core::encode_base64(bytes_of(signature_file(signer, data))), data,
       kUpdateSignatureMalformed},
  };
  for (const auto& c : cases) {
    const auto result = verify_minisign(key, c.signature, c.data);
    // A success is compared as the word "verified", which lets the accepted CR LF case sit in the
    // same table as the refusals.
    EXPECT_EQ(result ? std::string("verified") : result.error(), c.sentence) << c.what;
  }
}

TEST(Minisign, PublicKeysAndTheBuildSetting) {
  const TestSigner signer;
  const std::string good = key_file(signer);
  // The setting holds the whole key file, comment line included, in base64, so the key inside is
  // encoded twice.
  EXPECT_TRUE(minisign_public_key_from_setting(ql::core::encode_base64(bytes_of(good))));
  // The shipped setting must be a key this reader takes.
  const auto shipped =
      minisign_public_key_from_setting(ql::config::production_settings().shell.updater_pubkey);
  EXPECT_TRUE(shipped) << shipped.error();

  std::string wrong_algorithm = good;
  const auto line = good.find('\n') + 1;
  // From after the first line feed up to but without the last one: exactly the base64 line.
  const auto bytes = *ql::core::decode_base64(good.substr(line, good.size() - line - 1));
  Bytes changed = bytes;
  // Turns "Ed" into "ED", which names a signature algorithm but is not accepted for a key.
  changed[1] = 'D';
  wrong_algorithm = good.substr(0, line) + ql::core::encode_base64(changed) + "\n";
  Bytes small_order = bytes;
  // Bytes 0 to 9 are the algorithm and key id, and the key starts at 10. A 1 followed by zeros
  // encodes the identity point of Ed25519: it decodes well, so it has to be refused for its small
  // order.
  std::fill(small_order.begin() + 10, small_order.end(), 0);
  small_order[10] = 1;
  // The last three have the wrong shape: no comment line, "AAAA" that decodes to only 3 bytes, and
  // a line too many after a good key.
  for (const std::string& text :
       {wrong_algorithm, good.substr(0, line) + ql::core::encode_base64(small_order) + "\n",
        good.substr(line), std::string("untrusted comment: x\nAAAA\n"), good + "extra\n"}) {
    EXPECT_EQ(read_minisign_public_key(text).error(), kUpdateKeyInvalid) << text;
  }
}

// Both conditions are needed: the same good signature is refused for an equal or older version,
// and a newer version is refused when the data is not what was signed.
TEST(Minisign, AnUpdateMustBeSignedAndNewer) {
  const TestSigner signer;
  const auto key = *read_minisign_public_key(key_file(signer));
  const Bytes data = bytes_of("new launcher");
  const std::string good = signature_file(signer, data);
  EXPECT_TRUE(check_update_candidate(key, good, data, "0.1.80", "0.1.79"));
  EXPECT_EQ(check_update_candidate(key, good, data, "0.1.79", "0.1.79").error(), kUpdateNotNewer);
  EXPECT_EQ(check_update_candidate(key, good, data, "0.1.78", "0.1.79").error(), kUpdateNotNewer);
  // Text that is no version number can't be shown to be newer, so it is refused the same way.
  EXPECT_EQ(check_update_candidate(key, good, data, "latest", "0.1.79").error(), kUpdateNotNewer);
  EXPECT_EQ(check_update_candidate(key, good, bytes_of("other"), "0.1.80", "0.1.79").error(),
            kUpdateSignatureFailed);
}

}  // namespace
