// The signed artifact manifest: records, verification against the key ring, the validity window,
// the rollback sequence in guard-rollback.json, and the per-channel cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base64.hpp"
#include "runtime/manifest_cache.hpp"
#include "runtime/manifest_verification.hpp"
#include "runtime/rollback_store.hpp"
#include "runtime/signed_manifest.hpp"
#include "testing/support/temp_dir.hpp"
#include "testing/support/test_clock.hpp"
#include "tests/runtime/test_signer.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ql::config::RuntimeSettings;
using ql::runtime::UtcTime;
using ql::testing::TempDir;
using ql::testing::TestSigner;
using OrderedJson = nlohmann::ordered_json;

// 2026-06-01T12:00:00Z.
const UtcTime kNow = std::chrono::sys_days(std::chrono::year(2026) / 6 / 1) + 12h;

// Binary mode keeps line ends as written, so the tests can compare exact bytes. A file that cannot
// be opened reads as an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Answers both folder questions with the one path it was given, so whatever is stored lands in the
// test's temporary folder.
class Folders final : public ql::platform::KnownFolders {
 public:
  explicit Folders(fs::path roaming) : roaming_(std::move(roaming)) {}
  std::expected<fs::path, ql::platform::OsError> roaming_app_data() const override {
    return roaming_;
  }
  std::expected<fs::path, ql::platform::OsError> local_app_data() const override {
    return roaming_;
  }

 private:
  fs::path roaming_;
};

OrderedJson artifact(std::string name = "VelmoraTransport.dll") {
  return {{"name", std::move(name)},
          {"role", "TRANSPORT_MODULE"},
          {"size", 1024},
          {"sha256", std::string(64, 'a')},
          {"required", true}};
}

// Valid at kNow for channel beta and launcher 0.1.79; tests change one field at a time from here.
// The expiry with its offset is 2026-08-31T22:00:00Z. The ordered JSON type keeps the keys in this
// order, so the text a test signs or edits is predictable.
OrderedJson payload_json() {
  return {{"schema", 1},
          {"manifestId", "0f8fad5b-d9cb-469f-a165-70867728950e"},
          {"sequence", 5},
          {"channel", "beta"},
          {"platform", "windows-x86_64"},
          {"targetChangelist", 647472},
          {"minimumLauncherVersion", "0.1.70"},
          {"issuedAt", "2026-05-01T00:00:00Z"},
          {"expiresAt", "2026-09-01T00:00:00+02:00"},
          {"artifacts", OrderedJson::array({artifact()})},
          {"executableMemoryPolicy", {{"mode", "strict"}}}};
}

class SignedManifest : public ::testing::Test {
 protected:
  // Only the middle entry holds the key that envelope() signs with. The other two are known ids
  // with a different key, which separates an unknown id from a wrong signature.
  SignedManifest() {
    ring_ = {{{"runtime-2026-01", other_.public_key_base64()},
              {"zodud-2026-10", signer_.public_key_base64()},
              {"velmora-guard-2026-10", other_.public_key_base64()}}};
  }

  std::string envelope(const std::string& payload, std::string key_id = "zodud-2026-10",
                       std::uint32_t schema = 1) const {
    // The signature is made over the payload text, not over its base64 form, and does not cover
    // the keyId or schema beside it.
    return OrderedJson{{"schema", schema},
                       {"keyId", std::move(key_id)},
                       {"payloadBase64", ql::core::encode_base64(ql::testing::bytes_of(payload))},
                       {"signature", signer_.sign_base64(payload)}}
        .dump();
  }
  // Serializes and forwards. With both overloads present a bare string literal would be ambiguous,
  // so a caller with raw text has to pass a std::string.
  std::string envelope(const OrderedJson& payload) const { return envelope(payload.dump()); }

  std::expected<ql::runtime::ZodudPayload, std::string> verify(const std::string& body,
                                                               UtcTime now = kNow) const {
    // The expected channel and the launcher version are fixed here, and the time is passed in, so
    // results do not depend on the real clock.
    return ql::runtime::verify_signed_manifest(body, ring_, {"beta", "0.1.79", now});
  }
  // Folds both outcomes into one text, so that a table can list "accepted" next to the refusal
  // sentences.
  std::string refusal(const std::string& body, UtcTime now = kNow) const {
    auto result = verify(body, now);
    return result ? "accepted" : result.error();
  }

  TestSigner signer_;
  TestSigner other_;
  std::array<RuntimeSettings::ManifestKey, 3> ring_;
};

TEST_F(SignedManifest, AGoodManifestReadsWithEveryField) {
  auto payload = verify(envelope(payload_json()));
  ASSERT_TRUE(payload) << payload.error();
  EXPECT_EQ(payload->sequence, 5u);
  EXPECT_EQ(payload->channel, "beta");
  ASSERT_EQ(payload->artifacts.size(), 1u);
  EXPECT_EQ(payload->artifacts[0].role, "TRANSPORT_MODULE");
  // The payload has no protected regions, and the missing key reads as an empty array rather than
  // as a failure.
  EXPECT_EQ(payload->artifacts[0].protected_regions, nlohmann::json::array());
  EXPECT_EQ(payload->executable_memory_policy["mode"], "strict");
}

TEST_F(SignedManifest, EnvelopeAndSignatureRefusals) {
  const std::string good = payload_json().dump();
  // Parsed into the type that sorts its keys, so the altered envelopes list them in another order;
  // that is harmless, as the envelope's own layout is not signed.
  const auto good_envelope = nlohmann::json::parse(envelope(good));
  // Works on a copy, so each case differs from the good envelope in one key only.
  auto with = [&](const char* key, nlohmann::json value) {
    auto e = good_envelope;
    e[key] = std::move(value);
    return e.dump();
  };
  const std::string signature = good_envelope["signature"];
  const std::string payload64 = good_envelope["payloadBase64"];
  const auto signature_bytes = *ql::core::decode_base64(signature);
  auto flipped_signature = [&](std::size_t at) {
    auto b = signature_bytes;
    // Index 2 falls in R and index 50 in S; the length stays at 64 bytes, so the refusal comes
    // from verification and not from the size check.
    b[at] ^= 0x04;
    return ql::core::encode_base64(b);
  };
  std::string spaced = good;
  // The space goes right after the opening brace: the JSON means the same but its bytes differ.
  // Verification has to use the bytes as received, never a re-serialized form.
  spaced.insert(1, " ");
  // One byte more than 256 * 1024. It is signed properly and is not JSON either, so the size
  // sentence shows that the limit is applied before the payload is parsed.
  const std::string big(262145, ' ');

  struct Case {
    const char* what;
    std::string body;
    const char* sentence;
  };
  // The order of the rows follows how far each body gets: envelope, key id, encoding, size,
  // signature, then the payload itself. Schema 4294967296 is 2^32 and does not fit its 32-bit
  // field, so it is malformed, while schema 2 is readable and refused together with the key id.
  const std::vector<Case> cases = {
      {"not JSON", "<html>", "The Zodud manifest envelope was malformed."},
      {"trailing value", envelope(good) + " {}", "The Zodud manifest envelope was malformed."},
      {"schema beyond 32 bits", with("schema", 4294967296ull),
       "The Zodud manifest envelope was malformed."},
      {"keyId missing",
       [&] {
         auto e = good_envelope;
         e.erase("keyId");
         return e.dump();
       }(),
       "The Zodud manifest envelope was malformed."},
      {"keyId in other case", with("keyId", "Runtime-2026-01"),
       "Unknown Zodud manifest signing key."},
      {"schema 2", with("schema", 2), "Unknown Zodud manifest signing key."},
      {"payload with one \"=\" too many", with("payloadBase64", payload64 + "="),
       "Invalid Zodud manifest encoding."},
      {"payload with a line break",
       with("payloadBase64", payload64.substr(0, 4) + "\n" + payload64.substr(4)),
       "Invalid Zodud manifest encoding."},
      {"empty payload", with("payloadBase64", ""), "Zodud manifest is outside its size limit."},
      {"payload of 262145 bytes", envelope(big), "Zodud manifest is outside its size limit."},
      {"signature not base64", with("signature", "!!!!"), "Invalid Zodud signature."},
      {"signature of 63 bytes",
       with("signature", ql::core::encode_base64(std::vector<std::uint8_t>(
                             signature_bytes.begin(), signature_bytes.end() - 1))),
       "Invalid Zodud signature size."},
      {"a bit of R flipped", with("signature", flipped_signature(2)),
       "Zodud manifest signature verification failed."},
      {"a bit of S flipped", with("signature", flipped_signature(50)),
       "Zodud manifest signature verification failed."},
      {"signed by another ring key", with("keyId", "runtime-2026-01"),
       "Zodud manifest signature verification failed."},
      {"the same JSON spaced differently",
       with("payloadBase64", ql::core::encode_base64(ql::testing::bytes_of(spaced))),
       "Zodud manifest signature verification failed."},
      {"a signed payload that is not a payload", envelope(std::string("[1,2]")),
       "Invalid Zodud manifest payload."},
  };
  // An accepted body would show up as the text "accepted" in place of the sentence.
  for (const auto& c : cases) EXPECT_EQ(refusal(c.body), c.sentence) << c.what;
}

TEST_F(SignedManifest, KeyRingEntriesThatAreNotKeys) {
  // The manifest is good and stays the same; only the ring changes, so each refusal is about the
  // key entry.
  const std::string body = envelope(payload_json());
  struct Case {
    std::string key;
    const char* sentence;
  };
  const std::vector<Case> cases = {
      {"not base64!", "Invalid Zodud public key."},
      {ql::core::encode_base64(std::vector<std::uint8_t>(31, 7)), "Invalid Zodud public key size."},
      // The identity point: small order.
      {"AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", "Invalid Zodud public key."},
  };
  for (const auto& c : cases) {
    // Index 1 is the entry the envelope names by its keyId. A bad value in another entry would not
    // be the one looked up.
    ring_[1].public_key = c.key;
    EXPECT_EQ(refusal(body), c.sentence) << c.key;
  }
}

TEST_F(SignedManifest, PayloadRecordsAndRules) {
  // These helpers edit the payload before it is signed, so each case has a valid signature and
  // reaches the record and rule checks.
  auto changed = [](const char* key, OrderedJson value) {
    auto p = payload_json();
    p[key] = std::move(value);
    return p;
  };
  auto without = [](const char* key) {
    auto p = payload_json();
    p.erase(key);
    return p;
  };
  auto artifact_without = [](const char* key) {
    auto p = payload_json();
    p["artifacts"][0].erase(key);
    return p;
  };
  OrderedJson many = OrderedJson::array();
  // One more than the 128 artifacts that a case below shows to be accepted.
  for (int i = 0; i < 129; ++i) many.push_back(artifact());
  OrderedJson deep = OrderedJson::array();
  // Wrapping an empty array 128 times gives 129 nested arrays, and the payload object around them
  // makes 130 levels. It sits under an unknown key, which is otherwise accepted, so only the depth
  // can be at fault.
  for (int i = 0; i < 128; ++i) deep = OrderedJson::array({deep});
  // Given when the payload does not read as a record: a missing field, a wrong type, a number out
  // of range. The sentence after it is for a record that reads well but breaks a rule, such as
  // sequence 0 or another channel.
  constexpr const char* kUnreadable = "Invalid Zodud manifest payload.";
  constexpr const char* kMismatch = "Zodud manifest does not match this launcher runtime.";

  struct Case {
    const char* what;
    OrderedJson payload;
    const char* sentence;
  };
  // The largest sequence is 2^64 - 1. The floating value further down is 2^64, which no longer
  // fits and must not be rounded or cut to something that does.
  const std::vector<Case> cases = {
      {"unknown key", changed("comment", OrderedJson::object({{"x", 1}})), "accepted"},
      {"largest sequence", changed("sequence", 18446744073709551615ull), "accepted"},
      {"artifact with protected regions",
       [] {
         auto p = payload_json();
         p["artifacts"][0]["protected_regions"] = OrderedJson::array({{{"offset", 1}}});
         return p;
       }(),
       "accepted"},
      {"128 artifacts",
       [] {
         auto p = payload_json();
         p["artifacts"] = OrderedJson::array();
         for (int i = 0; i < 128; ++i) p["artifacts"].push_back(artifact());
         return p;
       }(),
       "accepted"},
      {"sequence -1", changed("sequence", -1), kUnreadable},
      {"sequence 1.5", changed("sequence", 1.5), kUnreadable},
      {"sequence beyond 64 bits", changed("sequence", 1.8446744073709552e19), kUnreadable},
      {"artifact without required", artifact_without("required"), kUnreadable},
      {"required as a string",
       [] {
         auto p = payload_json();
         p["artifacts"][0]["required"] = "true";
         return p;
       }(),
       kUnreadable},
      {"executableMemoryPolicy missing", without("executableMemoryPolicy"), kUnreadable},
      {"nesting deeper than 128", changed("comment", deep), kUnreadable},
      {"sequence 0", changed("sequence", 0), kMismatch},
      {"other channel", changed("channel", "Beta"), kMismatch},
      {"other platform", changed("platform", "windows-arm64"), kMismatch},
      {"build one below", changed("targetChangelist", 647471), kMismatch},
      {"manifestId of 35 bytes", changed("manifestId", std::string(35, 'x')), kMismatch},
      {"schema 2", changed("schema", 2), kMismatch},
      {"launcher too old", changed("minimumLauncherVersion", "0.1.80"), kMismatch},
      {"no artifacts", changed("artifacts", OrderedJson::array()), kMismatch},
      {"129 artifacts", changed("artifacts", many), kMismatch},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(envelope(c.payload)), c.sentence) << c.what;

  // A duplicated known key makes the payload unreadable.
  std::string twice = payload_json().dump();
  // Inserted right after the opening brace, so the text holds sequence 6 first and 5 later. A
  // parser that quietly keeps one of them would accept it, and two readers could disagree on the
  // number that was signed.
  twice.insert(1, "\"sequence\":6,");
  EXPECT_EQ(refusal(envelope(twice)), kUnreadable);
  // A payload followed by a second value.
  EXPECT_EQ(refusal(envelope(payload_json().dump() + "{}")), kUnreadable);
}

TEST_F(SignedManifest, ValidityWindowEdges) {
  // Signs a payload with the given dates, so only the dates decide. They are judged against kNow,
  // noon UTC on 2026-06-01.
  auto window = [&](const char* issued, const char* expires) {
    auto p = payload_json();
    p["issuedAt"] = issued;
    p["expiresAt"] = expires;
    return refusal(envelope(p));
  };
  // The edges are exact to the nanosecond. From 2026-01-01 to 2027-01-01 is 365 days and allowed,
  // one nanosecond more is not. An expiry equal to the current time has already expired, one
  // nanosecond later has not.
  struct Case {
    const char* issued;
    const char* expires;
    const char* sentence;
  };
  const std::vector<Case> cases = {
      {"2026-01-01T00:00:00Z", "2027-01-01T00:00:00Z", "accepted"},  // exactly 365 days
      {"2026-01-01T00:00:00Z", "2027-01-01T00:00:00.000000001Z",
       "Zodud manifest lifetime exceeds the maximum allowed window."},
      {"2026-06-01T12:04:00Z", "2026-07-01T00:00:00Z", "accepted"},  // 4 minutes ahead
      {"2026-06-01T12:06:00Z", "2026-07-01T00:00:00Z",
       "Zodud manifest issue time is too far in the future."},
      {"2026-06-01T14:04:00+02:00", "2026-07-01T00:00:00Z", "accepted"},  // offsets count
      {"2026-05-01T00:00:00Z", "2026-06-01T12:00:00Z", "Zodud manifest has expired."},
      {"2026-05-01T00:00:00Z", "2026-06-01T12:00:00.000000001Z", "accepted"},
      {"2026-05-01T00:00:00Z", "2026-05-01T00:00:00Z",
       "Zodud manifest expiry is not after its issue time."},
      {"2026-05-01T00:00:00Z", "2026-05-01T01:00:00+02:00",
       "Zodud manifest expiry is not after its issue time."},
      {"2026-05-01 00:00:00Z", "2026-07-01T00:00:00Z", "Zodud manifest issuedAt is invalid."},
      {"2026-05-01T00:00:00", "2026-07-01T00:00:00Z", "Zodud manifest issuedAt is invalid."},
      {"2026-02-30T00:00:00Z", "2026-07-01T00:00:00Z", "Zodud manifest issuedAt is invalid."},
      {"2026-05-01t00:00:00z", "2026-07-01T25:00:00Z", "Zodud manifest expiresAt is invalid."},
  };
  for (const auto& c : cases) {
    // Offsets are applied before comparing: 14:04+02:00 is 12:04Z, four minutes ahead and
    // accepted, while 01:00+02:00 on May 1 is 23:00Z the day before and so precedes its issue
    // time. In the last case the lower-case t and z are read, as the complaint is about the hour
    // 25 in expiresAt.
    EXPECT_EQ(window(c.issued, c.expires), c.sentence) << c.issued << " .. " << c.expires;
  }
}

// Adds a rollback store in a temporary folder, so a manifest must pass verification and also not
// fall below the highest sequence recorded so far.
class Rollback : public SignedManifest {
 protected:
  // The store is built from folders_, and folders_ from temp_, so the declaration order of these
  // members has to stay as it is.
  Rollback() : folders_(temp_.path()), store_(folders_) {}

  fs::path file() const { return temp_ / "games.velmora.launcher" / "guard-rollback.json"; }
  // Writes the file directly, past the store, to set up contents that the store itself would not
  // produce.
  void store(const std::string& text) {
    fs::create_directories(file().parent_path());
    std::ofstream(file(), std::ios::binary) << text;
  }
  // Each call signs a new manifest that differs only in its sequence, so a refusal comes from the
  // rollback rule or from storage.
  std::string accept(std::uint64_t sequence) {
    auto p = payload_json();
    p["sequence"] = sequence;
    auto result =
        ql::runtime::accept_signed_manifest(envelope(p), ring_, {"beta", "0.1.79", kNow}, store_);
    return result ? "accepted" : result.error();
  }

  TempDir temp_;
  Folders folders_;
  ql::runtime::RollbackStore store_;
};

TEST_F(Rollback, ALowerSequenceIsRefusedAndAHigherOneWritten) {
  // The spacing and the extra key differ from what the store writes, so any rewrite of the file
  // would show in the comparison.
  const std::string ten = "{\"maximumManifestSequence\": 10, \"note\": \"kept\"}";
  store(ten);
  EXPECT_EQ(accept(9), "Zodud manifest rollback was rejected.");
  EXPECT_EQ(read_file(file()), ten);
  EXPECT_EQ(accept(10), "accepted");
  EXPECT_EQ(read_file(file()), ten) << "an equal sequence writes nothing";
  EXPECT_EQ(accept(11), "accepted");
  // The file is written anew with the sequence alone; the note that was there is not carried over.
  EXPECT_EQ(read_file(file()), "{\n  \"maximumManifestSequence\": 11\n}");
  // The same 10 was accepted before 11 raised the mark.
  EXPECT_EQ(accept(10), "Zodud manifest rollback was rejected.");
  // No temporary file remains beside the stored one.
  EXPECT_FALSE(fs::exists(file().string() + ".tmp"));
}

TEST_F(Rollback, AnUnreadableFileCountsAsZero) {
  // Text that is not JSON, a sequence of the wrong type, and bytes that are not valid UTF-8. None
  // of them blocks the launcher: the next accepted manifest replaces the file.
  for (const char* text : {"not json", "{\"maximumManifestSequence\": \"3\"}", "\xff\xfe"}) {
    store(text);
    EXPECT_EQ(store_.load(), 0u) << text;
    EXPECT_EQ(accept(1), "accepted") << text;
    EXPECT_EQ(store_.load(), 1u) << text;
  }
  store("{\"maximumManifestSequence\": 3, \"other\": [1]}");
  // Unknown keys do not make the file unreadable.
  EXPECT_EQ(store_.load(), 3u);
}

TEST_F(Rollback, StorageThatCannotBeCreatedRefusesTheManifest) {
  // A plain file takes the folder's name, so the folder cannot be created. The manifest is good,
  // yet it is refused, because its sequence could not be recorded.
  std::ofstream(temp_ / "games.velmora.launcher") << "a file where the folder belongs";
  EXPECT_EQ(accept(1), "Couldn't create Zodud storage.");
}

TEST_F(Rollback, ConcurrentAcceptsNeverLowerTheStoredSequence) {
  std::vector<std::jthread> threads;
  for (std::uint64_t t = 0; t < 8; ++t) {
    threads.emplace_back([this, t] {
      // i * 8 + t takes each value from 0 to 159 once over all threads. As 37 shares no factor
      // with 160, the product modulo 160 is a reordering of them, so 1 to 160 are each offered
      // once; t = 0 and i = 1 give 296 % 160 + 1 = 137. Many calls are refused as too low, so
      // their results are dropped.
      for (std::uint64_t i = 0; i < 20; ++i) (void)store_.accept(1 + ((i * 8 + t) * 37) % 160);
    });
  }
  // Destroying the threads joins them, so the value is read after the last accept has finished.
  threads.clear();
  // Whatever the interleaving, 160 is offered once and must survive. A check and a write that
  // could be split by another thread might leave a lower number.
  EXPECT_EQ(store_.load(), 160u);
}

TEST(SignedManifestCache, FreshEntriesAnswerUntilTheirAgeOrWindowRunsOut) {
  // Starts at kNow, and the test moves the steady and the wall time apart: the first drives an
  // entry's age, the second its validity window.
  ql::testing::TestClock clock{
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(kNow)};
  ql::runtime::SignedManifestCache cache(clock);
  int fetches = 0;
  bool fail = false;
  auto fetch = [&]() -> std::expected<ql::runtime::ZodudPayload, std::string> {
    ++fetches;
    if (fail) return std::unexpected("Couldn't fetch the signed Zodud manifest.");
    ql::runtime::ZodudPayload p;
    // The sequence is the number of the call, so each expectation below tells which fetch the
    // answer came from.
    p.sequence = static_cast<std::uint64_t>(fetches);
    p.issued_at = "2026-05-01T00:00:00Z";
    // One hour after the clock's start.
    p.expires_at = "2026-06-01T13:00:00Z";
    return p;
  };
  EXPECT_EQ(cache.get("beta", fetch)->sequence, 1u);
  // Still 100 milliseconds short of 300 seconds.
  clock.advance_steady(299900ms);
  EXPECT_EQ(cache.get("beta", fetch)->sequence, 1u);
  EXPECT_EQ(cache.get("stable", fetch)->sequence, 2u) << "channels have their own entries";
  clock.advance_steady(100ms);
  EXPECT_EQ(cache.get("beta", fetch)->sequence, 3u) << "300 seconds old: fetched again";
  // The wall time reaches 13:00, the expiry itself, while the entry has not aged at all. The newly
  // fetched payload ends at the same moment and is still returned: the cache hands on what the
  // fetch gives.
  clock.advance_wall(1h);
  EXPECT_EQ(cache.get("beta", fetch)->sequence, 4u) << "window passed: fetched again";
  fail = true;
  clock.advance_steady(300s);
  // The stored payload is not used as a fallback when the fetch fails.
  EXPECT_EQ(cache.get("beta", fetch).error(), "Couldn't fetch the signed Zodud manifest.");
  // Four for beta, the failed one included, and one for stable.
  EXPECT_EQ(fetches, 5);
}

}  // namespace
