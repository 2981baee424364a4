// The runtime release records and the checks a downloaded runtime file must pass.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base64.hpp"
#include "runtime/file_verification.hpp"
#include "runtime/runtime_manifest.hpp"
#include "tests/runtime/test_signer.hpp"

namespace {

using namespace ql::runtime;
using ql::testing::bytes_of;
using ql::testing::TestSigner;

// Holds all the fields an extraFiles entry needs. A two-digit digest and a size of 3 are enough
// here, because reading judges only which fields are present and their types; whether they fit a
// file is decided later by the verify functions.
const std::string kExtra =
    R"({"name":"winmm.dll","size":3,"sha256":"ab","signature":"c2ln","url":"https://h/x"})";

// `members` is pasted in unchanged before the closing brace, so it must be empty or begin with a
// comma. Pasting a member that is already in the object gives it twice, which is how the duplicate
// `url` body is made.
std::string manifest_with(const std::string& members) {
  return R"({"version":"1.2.0","targetChangelist":647472,"size":10,"sha256":"ab",)"
         R"("signature":"c2ln","url":"https://h/v")" +
         members + "}";
}

TEST(RuntimeManifestRecord, ReadsAndRefusals) {
  struct Case {
    const char* what;
    std::string body;
    std::string refusal;  // empty: reads
  };
  // 4294967295 is the largest 32-bit build and 18446744073709551615 the largest 64-bit size; one
  // build higher is refused. Bodies that lack most fields still report a bad build, so a wrong
  // value is found before missing fields are counted. `SHA256` is skipped as an unknown key, which
  // leaves `sha256` missing. In the positional form six values read, because the seventh,
  // extraFiles, may be left out, while five do not.
  const std::vector<Case> cases = {
      {"no extraFiles", manifest_with(""), ""},
      {"empty extraFiles", manifest_with(R"(,"extraFiles":[])"), ""},
      {"one extra", manifest_with(R"(,"extraFiles":[)" + kExtra + "]"), ""},
      {"largest build",
       R"({"version":"","targetChangelist":4294967295,"size":18446744073709551615,"sha256":"","signature":"","url":""})",
       ""},
      {"unknown key with an object", manifest_with(R"(,"notes":{"a":[1,{"b":null}]})"), ""},
      {"trailing blanks", manifest_with("") + " \r\n\t", ""},
      {"positional form", R"(["1.2.0",647472,10,"ab","c2ln","https://h/v"])", ""},
      {"extraFiles null", manifest_with(R"(,"extraFiles":null)"),
       "invalid type: null, expected a sequence"},
      {"build beyond 32 bits", R"({"version":"1","targetChangelist":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {"negative build", R"({"version":"1","targetChangelist":-1})",
       "invalid value: integer `-1`, expected u32"},
      {"build with a fraction", R"({"version":"1","targetChangelist":647472.0})",
       "invalid type: floating point `647472.0`, expected u32"},
      {"url twice", manifest_with(R"(,"url":"https://h/w")"), "duplicate field `url`"},
      {"SHA256 in capitals", R"({"version":"1","targetChangelist":1,"size":1,"SHA256":"ab"})",
       "missing field `sha256`"},
      {"extra without signature",
       manifest_with(R"(,"extraFiles":[)" + kExtra +
                     R"(,{"name":"a.dll","size":1,"sha256":"ab","url":"https://h/a"}])"),
       "missing field `signature`"},
      {"text after the value", manifest_with("") + "x",
       "the body is not one well-formed JSON value"},
      {"not an object", "42", "invalid type: integer `42`, expected struct RuntimeManifest"},
      {"positional form too short", R"(["1.2.0",647472,10,"ab","c2ln"])",
       "invalid length 5, expected 7 elements"},
  };
  for (const auto& c : cases) {
    const auto read = read_runtime_manifest(c.body);
    // Success becomes an empty string, so one comparison covers both kinds of row: a body that
    // should read but does not shows its error, and one that should be refused but reads shows an
    // empty text.
    EXPECT_EQ(read ? std::string() : read.error(), c.refusal) << c.what;
  }
  // The table only shows that such a body reads; this looks at where the values land. The ASSERT
  // checks stop the test before an absent result or an empty list is accessed.
  const auto read = read_runtime_manifest(manifest_with(R"(,"extraFiles":[)" + kExtra + "]"));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->version, "1.2.0");
  EXPECT_EQ(read->size, 10u);
  ASSERT_EQ(read->extra_files.size(), 1u);
  EXPECT_EQ(read->extra_files[0].name, "winmm.dll");
}

// The version must be present and be a string: the number 120 and the empty object are both
// refused, while `channel` and the array in `x` are passed over.
TEST(RuntimeManifestRecord, ServerReleaseReadsOnlyItsVersion) {
  EXPECT_EQ(read_server_runtime_release(R"({"version":"1.2.0","channel":"beta","x":[1]})")->version,
            "1.2.0");
  EXPECT_FALSE(read_server_runtime_release(R"({"version":120})"));
  EXPECT_FALSE(read_server_runtime_release(R"({})"));
}

// Manifest and verification share one signer, so a manifest built by manifest_for passes under the
// default key, and a test has to break something on purpose to see a refusal.
class RuntimeFileChecks : public ::testing::Test {
 protected:
  // Size, digest and signature are all derived from `bytes`, so they agree with each other. The
  // signature covers the file's raw bytes, not its digest. Build 647472 is the one the
  // verification accepts.
  RuntimeManifest manifest_for(const std::vector<std::uint8_t>& bytes) const {
    RuntimeManifest m;
    m.version = "1.0.0";
    m.target_changelist = 647472;
    m.size = bytes.size();
    m.sha256 = sha256_hex(bytes);
    m.signature = ql::core::encode_base64(signer_.sign(bytes));
    m.url = "https://launcher.example/runtime/Velmora.dll";
    return m;
  }
  // Folds the result into one string, "ok" or the refusal. An empty `key` stands for the signer's
  // own public key, so an empty public key cannot be tried through this helper.
  std::string verify(const RuntimeManifest& m, const std::vector<std::uint8_t>& bytes,
                     const std::string& key = "") const {
    const auto result =
        verify_runtime_manifest(m, bytes, key.empty() ? signer_.public_key_base64() : key);
    return result ? "ok" : result.error();
  }
  TestSigner signer_;
};

// Each table row departs from a good manifest in one field while the bytes stay the same, so the
// sentence tells which check refused it.
TEST_F(RuntimeFileChecks, MainFileRefusals) {
  const std::vector<std::uint8_t> bytes(4096, 0x5a);
  const RuntimeManifest good = manifest_for(bytes);
  // Edits a fresh copy of `good`, so no row sees another row's change.
  auto changed = [&](auto change) {
    RuntimeManifest m = good;
    change(m);
    return m;
  };
  std::string upper = good.sha256;
  // std::toupper is undefined for negative values other than EOF, hence the cast to unsigned char
  // first.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string signature = good.signature;
  const auto signature_bytes = *ql::core::decode_base64(signature);
  // One byte short of the 64 a signature needs. It is encoded again with correct padding, so only
  // its length can be at fault.
  std::vector<std::uint8_t> short_signature(signature_bytes.begin(), signature_bytes.end() - 1);

  struct Case {
    const char* what;
    RuntimeManifest manifest;
    const char* sentence;
  };
  // Two signature sentences are kept apart. "Is invalid" means the text does not give 64 bytes:
  // the full text has 88 characters, and cutting it to 86 removes the two padding signs.
  // "Verification failed" means a well-formed signature that does not cover these bytes, such as
  // one made over the digest. The digest must have exactly 64 digits, in either letter case.
  const std::vector<Case> cases = {
      {"good", good, "ok"},
      {"upper-case digest", changed([&](auto& m) { m.sha256 = upper; }), "ok"},
      {"other build", changed([](auto& m) { m.target_changelist = 647473; }),
       "Runtime update does not match the supported game build."},
      {"other size", changed([](auto& m) { m.size = 4095; }),
       "Runtime update does not match the supported game build."},
      {"63-digit digest", changed([](auto& m) { m.sha256.pop_back(); }),
       "Runtime update hash verification failed."},
      {"65-digit digest", changed([](auto& m) { m.sha256 += "0"; }),
       "Runtime update hash verification failed."},
      {"signature without padding",
       changed([&](auto& m) { m.signature = signature.substr(0, 86); }),
       "Runtime update signature is invalid."},
      {"63-byte signature",
       changed([&](auto& m) { m.signature = ql::core::encode_base64(short_signature); }),
       "Runtime update signature is invalid."},
      {"signature over the digest",
       changed([&](auto& m) { m.signature = ql::core::encode_base64(signer_.sign(m.sha256)); }),
       "Runtime update signature verification failed."},
  };
  for (const auto& c : cases) EXPECT_EQ(verify(c.manifest, bytes), c.sentence) << c.what;

  // Four base64 characters carry three bytes, so this key decodes but has the wrong length, which
  // has a sentence of its own. Text that does not decode shares its sentence with the key tried
  // last.
  EXPECT_EQ(verify(good, bytes, "AAAA"), "Runtime update public key has the wrong size.");
  EXPECT_EQ(verify(good, bytes, "not base64"), "Runtime update public key is invalid.");
  EXPECT_EQ(verify(good, bytes, "AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="),
            "Runtime update public key is invalid.");
}

TEST_F(RuntimeFileChecks, TheSizeLimitIsInclusive) {
  std::vector<std::uint8_t> bytes(kRuntimeFileSizeLimit, 0);
  EXPECT_EQ(verify(manifest_for(bytes), bytes), "ok");
  // The manifest is built again for the longer file, so its size, digest and signature all match
  // and only the limit can refuse it.
  bytes.push_back(0);
  EXPECT_EQ(verify(manifest_for(bytes), bytes),
            "Runtime update does not match the supported game build.");
}

TEST_F(RuntimeFileChecks, ExtraFileRefusalsNameTheFile) {
  const std::vector<std::uint8_t> bytes = bytes_of("transport module");
  ExtraFile extra{"VelmoraTransport.dll", bytes.size(), sha256_hex(bytes),
                  ql::core::encode_base64(signer_.sign(bytes)), "https://h/t"};
  // Always checks the same `bytes` with the right key, so a refusal can come only from the fields
  // of `e`. The copy is reset from `extra` before each new change.
  auto check = [&](ExtraFile e) {
    const auto r = verify_extra_file(e, bytes, signer_.public_key_base64());
    return r ? std::string("ok") : r.error();
  };
  EXPECT_EQ(check(extra), "ok");
  ExtraFile e = extra;
  e.size += 1;
  EXPECT_EQ(check(e), "Extra file VelmoraTransport.dll size mismatch.");
  e = extra;
  // Picks a digit that surely differs: 'a' becomes 'b' and anything else becomes 'a'. The digest
  // keeps its 64 hex digits and fails on its value, not its form.
  e.sha256[0] = e.sha256[0] == 'a' ? 'b' : 'a';
  EXPECT_EQ(check(e), "Extra file VelmoraTransport.dll hash verification failed.");
  e = extra;
  e.signature = "AAAA";
  EXPECT_EQ(check(e), "Extra file VelmoraTransport.dll signature is invalid.");
  e = extra;
  // A full-length signature by the right key over other data gets past the form check that stopped
  // "AAAA" and fails at the verification itself.
  e.signature = ql::core::encode_base64(signer_.sign("other"));
  EXPECT_EQ(check(e), "Extra file VelmoraTransport.dll signature verification failed.");
}

// 96 characters is the longest name allowed and 97 is refused. The main file's name is refused in
// any letter case, since Windows would treat both spellings as one file. Separators are refused as
// well, so a name cannot lead into another folder.
TEST(RuntimeFileRules, ExtraFileNames) {
  for (const std::string& name :
       std::vector<std::string>{"winmm.dll", "Velmora_Transport-2.dll", std::string(96, 'a')}) {
    EXPECT_TRUE(check_extra_file_name(name)) << name;
  }
  for (const std::string& name : std::vector<std::string>{
           "Velmora.dll", "VELMORA.DLL", ".", "a..dll", "..", "sub/a.dll", "sub\\a.dll", "a b.dll",
           "caf\xc3\xa9.dll", std::string(97, 'a'), std::string()}) {
    EXPECT_FALSE(check_extra_file_name(name)) << name;
  }
}

TEST(RuntimeFileRules, DownloadAddresses) {
  const std::string official = "https://launcher.velmoragames.com";
  // Scheme, host and port must match the official address. Scheme and host ignore letter case, and
  // a missing port equals 443; user name, path, query and fragment play no part. The host is
  // compared whole, so a longer name that merely starts with the official one is refused.
  for (const char* url :
       {"https://launcher.velmoragames.com/files/Velmora.dll?v=2",
        "https://launcher.velmoragames.com:443/x", "HTTPS://launcher.velmoragames.com/x",
        "https://LAUNCHER.velmoragames.com/x", "https://user@launcher.velmoragames.com/x#f"}) {
    EXPECT_TRUE(is_approved_runtime_url(url, official)) << url;
  }
  for (const char* url :
       {"http://launcher.velmoragames.com/x", "https://cdn.velmoragames.com/x",
        "https://launcher.velmoragames.com:8443/x", "https://launcher.velmoragames.com.evil/x",
        "not a url", "", "//launcher.velmoragames.com/x"}) {
    EXPECT_FALSE(is_approved_runtime_url(url, official)) << url;
  }
}

// The channel becomes part of the path and must match exactly: a capital letter or a trailing
// blank is refused, not corrected.
TEST(RuntimeFileRules, FeedAddressesByChannel) {
  EXPECT_EQ(*runtime_manifest_url("https://h", "beta"),
            "https://h/launcher/v1/runtime/beta/windows-x86_64");
  for (const char* channel : {"Beta", "stable ", "", "nightly"}) {
    EXPECT_EQ(runtime_manifest_url("https://h", channel).error(),
              "Invalid runtime update channel.");
  }
}

}  // namespace
