/*
 * Checks the realm limits saved per server, from a single JSON entry up to a change made while the
 * host is online. Stored text is read as a whole record, then filtered by range, and what is left
 * is the map that loading returns. The store works on that map: it compares, changes the entry of
 * one server and writes the file through a temporary one, setting a damaged file aside first. A
 * change of limits is validated before anything else, then saved, applied to the shared host state
 * and sent as a heartbeat. The file tests share a fixture with a temporary folder of its own for
 * every test, and the tests of the change build on it with a host state and a fake heartbeat.
 */
#include "coop/realm/limits_store.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "testing/fake_shell/file_text.hpp"
#include "testing/fake_shell/fixed_folders.hpp"
#include "testing/support/param_name.hpp"
#include "testing/support/temp_dir.hpp"

namespace ql::coop {

// Stands in the namespace of the type, outside the unnamed one, so that GoogleTest finds it by
// argument lookup. An unset AFK limit prints as "none", which keeps it apart from 0.
void PrintTo(const RealmHostOptions& o, std::ostream* os) {
  *os << "{" << o.max_players << ", " << o.max_servers << ", "
      << (o.afk_seconds ? std::to_string(*o.afk_seconds) : "none") << "}";
}

namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// No AFK value at all, which differs from 0 in every comparison here and in the file, where it is
// written as null.
constexpr std::optional<std::uint32_t> kNoAfk = std::nullopt;

// The values go in by position, so this order must stay that of the fields in RealmHostOptions:
// players, servers, AFK seconds.
RealmHostOptions limits(std::uint32_t players, std::uint32_t servers,
                        std::optional<std::uint32_t> afk = std::nullopt) {
  return RealmHostOptions{players, servers, afk};
}

// ---------------------------------------------------------------------------------------------
// Validation

struct ValidationCase {
  // Becomes part of the test's name, so it must be unique in its suite and made of letters, digits
  // and underscores.
  const char* name;
  RealmHostOptions options;
  // None means that the options are valid.
  std::optional<std::string> message;
};
// Without this GoogleTest would print the bytes of the struct in the test listing and in failures.
void PrintTo(const ValidationCase& c, std::ostream* os) {
  *os << c.name;
}

class RealmHostOptionsValidation : public ::testing::TestWithParam<ValidationCase> {};

TEST_P(RealmHostOptionsValidation, AnswersTheFirstLimitOutOfRange) {
  EXPECT_EQ(validate_realm_host_options(GetParam().options), GetParam().message);
}

const std::string kPlayers = "The player limit must be from 1 to 64.";
const std::string kServers = "The server limit must be from 1 to 8.";
const std::string kAfk = "The AFK limit must be from 0 to 7200 seconds.";

// Every limit is tried at its edges and one step beyond: 64 players pass and 65 don't. The order
// of the checks shows where several limits are wrong: {0, 9, 7201} answers with the player message
// and {64, 9, 7201} with the server message. 4294967295 is the largest 32-bit value and must not
// wrap into the range.
INSTANTIATE_TEST_SUITE_P(
    Limits, RealmHostOptionsValidation,
    ::testing::Values(ValidationCase{"Smallest", limits(1, 1, kNoAfk), std::nullopt},
                      ValidationCase{"Largest", limits(64, 8, 7200), std::nullopt},
                      ValidationCase{"AfkZero", limits(16, 2, 0), std::nullopt},
                      ValidationCase{"NoPlayers", limits(0, 1), kPlayers},
                      ValidationCase{"TooManyPlayers", limits(65, 1), kPlayers},
                      ValidationCase{"PlayersCheckedFirst", limits(0, 9, 7201), kPlayers},
                      ValidationCase{"NoServers", limits(1, 0), kServers},
                      ValidationCase{"TooManyServers", limits(64, 9, 7201), kServers},
                      ValidationCase{"AfkTooLong", limits(1, 1, 7201), kAfk},
                      ValidationCase{"AfkHuge", limits(1, 1, 4294967295U), kAfk}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// One server's limits read from JSON (a command argument, or an entry of the file)

struct OptionsCase {
  const char* name;
  const char* json;
  // None means that the reader must refuse the value.
  std::optional<RealmHostOptions> options;
  // Part of the reader's description when refused.
  const char* error = "";
};
void PrintTo(const OptionsCase& c, std::ostream* os) {
  *os << c.name;
}

class RealmHostOptionsReading : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(RealmHostOptionsReading, ReadsObjectsAndArraysOfThree) {
  const auto& c = GetParam();
  // The rows with a key given twice need the parse itself to succeed, so that the reader refuses
  // the repeat and can name the field.
  const auto document = core::parse_strict_json(c.json, core::RepeatedMember::poisoned);
  ASSERT_TRUE(document.has_value()) << c.json;
  const auto read = read_realm_host_options(document->value);
  if (c.options) {
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, *c.options);
  } else {
    ASSERT_FALSE(read.has_value());
    // A search and not a comparison, because the number rows give just the type, "u32", and not
    // the whole sentence.
    EXPECT_NE(read.error().find(c.error), std::string::npos) << read.error();
  }
}

// The array form takes its values in the order players, servers, AFK, and all three must be there,
// whereas an object may leave out afkSeconds. Numbers must be written as plain unsigned integers:
// -0, 1.0 and 1e1 are refused although their values are whole. 4294967295 is read and 4294967296,
// one more than 32 bits hold, is not. The ranges are left to validation, so 0 servers is read
// here.
INSTANTIATE_TEST_SUITE_P(
    Json, RealmHostOptionsReading,
    ::testing::Values(
        OptionsCase{"Object", R"({"maxPlayers":12,"maxServers":3,"afkSeconds":600})",
                    limits(12, 3, 600)},
        OptionsCase{"AfkNull", R"({"maxPlayers":12,"maxServers":3,"afkSeconds":null})",
                    limits(12, 3)},
        OptionsCase{"AfkMissingOtherKeysIgnored", R"({"extra":"x","maxServers":3,"maxPlayers":12})",
                    limits(12, 3)},
        OptionsCase{"RangesNotChecked", R"({"maxPlayers":4294967295,"maxServers":0})",
                    limits(4294967295U, 0)},
        OptionsCase{"Array", "[12, 3, 0]", limits(12, 3, 0)},
        OptionsCase{"ArrayAfkNull", "[12, 3, null]", limits(12, 3)},
        OptionsCase{"ArrayTooShort", "[12, 3]", std::nullopt,
                    "invalid length 2, expected struct RealmHostOptions with 3 elements"},
        OptionsCase{"ArrayTooLong", "[12, 3, 0, 1]", std::nullopt,
                    "invalid length 4, expected struct RealmHostOptions with 3 elements"},
        OptionsCase{"MissingPlayers", R"({"maxServers":3})", std::nullopt,
                    "missing field `maxPlayers`"},
        OptionsCase{"MissingServers", R"({"maxPlayers":3})", std::nullopt,
                    "missing field `maxServers`"},
        OptionsCase{"Negative", R"({"maxPlayers":-1,"maxServers":3})", std::nullopt, "u32"},
        OptionsCase{"MinusZero", R"({"maxPlayers":-0,"maxServers":3})", std::nullopt, "u32"},
        OptionsCase{"Fraction", R"({"maxPlayers":1.0,"maxServers":3})", std::nullopt, "u32"},
        OptionsCase{"Exponent", R"({"maxPlayers":1e1,"maxServers":3})", std::nullopt, "u32"},
        OptionsCase{"TooLarge", R"({"maxPlayers":4294967296,"maxServers":3})", std::nullopt, "u32"},
        OptionsCase{"Text", R"({"maxPlayers":"8","maxServers":3})", std::nullopt, "u32"},
        OptionsCase{"AfkText", R"({"maxPlayers":8,"maxServers":3,"afkSeconds":"0"})", std::nullopt,
                    "u32"},
        OptionsCase{"ArrayAfkNegative", "[8, 3, -5]", std::nullopt, "u32"},
        OptionsCase{"KeyTwice", R"({"maxPlayers":8,"maxServers":3,"maxPlayers":9})", std::nullopt,
                    "duplicate field `maxPlayers`"},
        OptionsCase{"AfkTwice", R"({"maxPlayers":8,"maxServers":3,"afkSeconds":1,"afkSeconds":1})",
                    std::nullopt, "duplicate field `afkSeconds`"},
        OptionsCase{"NotAStruct", R"("8")", std::nullopt,
                    "invalid type: string \"8\", expected struct RealmHostOptions"},
        OptionsCase{"Null", "null", std::nullopt,
                    "invalid type: null, expected struct RealmHostOptions"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The file's record, before the range filter

struct StoredCase {
  const char* name;
  std::string text;
  // None: the text is not a limits record.
  std::optional<RealmLimitsMap> servers;
};
void PrintTo(const StoredCase& c, std::ostream* os) {
  *os << c.name;
}

class StoredLimitsReading : public ::testing::TestWithParam<StoredCase> {};

// A record is read completely or not at all, so one bad entry costs the limits of every server in
// the text.
TEST_P(StoredLimitsReading, ReadsTheWholeRecordOrNothing) {
  EXPECT_EQ(read_stored_limits(GetParam().text), GetParam().servers);
}

// Inserted into the texts below as a good entry; its null reads as no AFK limit.
const std::string kEntry = R"({"maxPlayers":8,"maxServers":2,"afkSeconds":null})";

// An id given twice keeps the later entry, while a repeated field such as "version" or
// "maxServers" refuses the record. Unknown keys are skipped even when their own content repeats a
// key. In the array form the version comes first and the servers second, and either may be missing
// from the end. 100 players is read, since the range filter runs later, but -1 isn't a 32-bit
// unsigned number and takes the good entry "a" down with it.
INSTANTIATE_TEST_SUITE_P(
    Files, StoredLimitsReading,
    ::testing::Values(
        StoredCase{"Written", R"({"version":1,"servers":{"a":)" + kEntry + "}}",
                   RealmLimitsMap{{"a", limits(8, 2)}}},
        StoredCase{"AnyVersionNoServers", R"({"version":7})", RealmLimitsMap{}},
        StoredCase{"NoVersion", R"({"servers":{"a":[1,1,5]}})",
                   RealmLimitsMap{{"a", limits(1, 1, 5)}}},
        StoredCase{"EmptyObject", "{}", RealmLimitsMap{}},
        StoredCase{"UnknownKeysIgnored", R"({"x":{"y":1,"y":2},"servers":{}})", RealmLimitsMap{}},
        StoredCase{"TrailingBlanks", "{}  \t\r\n", RealmLimitsMap{}},
        StoredCase{"LaterIdWins", R"({"servers":{"a":[1,1,null],"a":[2,2,null]}})",
                   RealmLimitsMap{{"a", limits(2, 2)}}},
        StoredCase{"OutOfRangeStillRead", R"({"servers":{"a":{"maxPlayers":100,"maxServers":1}}})",
                   RealmLimitsMap{{"a", limits(100, 1)}}},
        StoredCase{"ArrayForm", R"([1, {"a":[3,1,null]}])", RealmLimitsMap{{"a", limits(3, 1)}}},
        StoredCase{"ArrayVersionOnly", "[1]", RealmLimitsMap{}},
        StoredCase{"ArrayEmpty", "[]", RealmLimitsMap{}},
        StoredCase{"ArrayTooLong", "[1, {}, 3]", std::nullopt},
        StoredCase{"NegativeAnywhere",
                   R"({"servers":{"a":)" + kEntry + R"(,"b":{"maxPlayers":-1,"maxServers":1}}})",
                   std::nullopt},
        StoredCase{"NotJson", "maxPlayers=8", std::nullopt}, StoredCase{"Empty", "", std::nullopt},
        StoredCase{"TrailingText", "{} x", std::nullopt},
        StoredCase{"ByteOrderMark", "\xEF\xBB\xBF{}", std::nullopt},
        StoredCase{"VersionText", R"({"version":"1"})", std::nullopt},
        StoredCase{"VersionNull", R"({"version":null})", std::nullopt},
        StoredCase{"VersionTwice", R"({"version":1,"version":1})", std::nullopt},
        StoredCase{"ServersTwice", R"({"servers":{},"servers":{}})", std::nullopt},
        StoredCase{"ServersNull", R"({"servers":null})", std::nullopt},
        StoredCase{"ServersArray", R"({"servers":[]})", std::nullopt},
        StoredCase{"EntryKeyTwice",
                   R"({"servers":{"a":{"maxPlayers":1,"maxServers":1,"maxServers":1}}})",
                   std::nullopt},
        StoredCase{"EntryMissingServers", R"({"servers":{"a":{"maxPlayers":1}}})", std::nullopt},
        StoredCase{"NumberBeyond32Bits",
                   R"({"servers":{"a":{"maxPlayers":1,"maxServers":4294967296}}})", std::nullopt},
        StoredCase{"TopLevelNumber", "1", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Unlike the reader, the filter works entry by entry: a bad one is dropped and the others stay.
TEST(StoredLimitsFilter, DropsIdsAndLimitsOutOfRange) {
  const std::string id64(64, 'x');
  // Ids of 1 to 64 bytes are kept, so the empty one and the one with 65 go. 7200 seconds stay and
  // 7201 don't; 100 players and 9 servers are over their limits of 64 and 8.
  const RealmLimitsMap read{{"", limits(1, 1)},
                            {id64, limits(1, 1)},
                            {id64 + "x", limits(1, 1)},
                            {"afk-0", limits(1, 1, 0)},
                            {"afk-7200", limits(1, 1, 7200)},
                            {"afk-7201", limits(1, 1, 7201)},
                            {"players-100", limits(100, 1)},
                            {"servers-9", limits(1, 9)}};
  EXPECT_EQ(filter_stored_limits(read), (RealmLimitsMap{{id64, limits(1, 1)},
                                                        {"afk-0", limits(1, 1, 0)},
                                                        {"afk-7200", limits(1, 1, 7200)}}));
}

TEST(StoredLimitsText, WritesIndentedInByteOrderWithoutFinalLineFeed) {
  // Given with "s-00ab" first; the text has "official" first, because the ids are written in
  // sorted order.
  const RealmLimitsMap servers{{"s-00ab", limits(4, 2, 0)}, {"official", limits(16, 1)}};
  EXPECT_EQ(stored_limits_text(servers),
            "{\n"
            "  \"version\": 1,\n"
            "  \"servers\": {\n"
            "    \"official\": {\n"
            "      \"maxPlayers\": 16,\n"
            "      \"maxServers\": 1,\n"
            "      \"afkSeconds\": null\n"
            "    },\n"
            "    \"s-00ab\": {\n"
            "      \"maxPlayers\": 4,\n"
            "      \"maxServers\": 2,\n"
            "      \"afkSeconds\": 0\n"
            "    }\n"
            "  }\n"
            "}");
  // With no servers the braces stay together on one line.
  EXPECT_EQ(stored_limits_text({}), "{\n  \"version\": 1,\n  \"servers\": {}\n}");
  // Ids compare as bytes: a byte above 0x7F sorts after every ASCII id.
  const RealmLimitsMap bytes{{"\xC3\xA9", limits(1, 1)}, {"z", limits(1, 1)}};
  // The id starts with 0xC3 and "z" is 0x7A. Compared as signed characters, 0xC3 would be negative
  // and come first.
  EXPECT_LT(stored_limits_text(bytes).find("\"z\""), stored_limits_text(bytes).find("\xC3\xA9"));
  // And what is written reads back as the same map.
  EXPECT_EQ(read_stored_limits(stored_limits_text(servers)), servers);
}

// An AFK limit of 0 against none counts as a difference. Were they equal, switching from one to
// the other would never be saved.
TEST(RealmLimitsEquality, ComparesIdsAndEveryLimit) {
  const RealmLimitsMap base{{"a", limits(2, 2)}};
  EXPECT_TRUE(realm_limits_equal(base, RealmLimitsMap{{"a", limits(2, 2)}}));
  EXPECT_FALSE(realm_limits_equal(base, RealmLimitsMap{{"b", limits(2, 2)}}));
  EXPECT_FALSE(realm_limits_equal(base, RealmLimitsMap{{"a", limits(2, 2, 0)}}));
  EXPECT_FALSE(realm_limits_equal(base, RealmLimitsMap{{"a", limits(3, 2)}}));
  EXPECT_FALSE(realm_limits_equal(base, {}));
}

// ---------------------------------------------------------------------------------------------
// The file in a data folder

// The data folder and selection as the test sets them; `folder_error` makes the folder unknown.
class FakeLimitsEnv final : public RealmLimitsEnv {
 public:
  std::expected<fs::path, std::string> data_folder() const override {
    if (folder_error) return std::unexpected(*folder_error);
    return folder;
  }
  std::string selected_server_id() const override { return selected; }

  fs::path folder;
  std::string selected = "official";
  std::optional<std::string> folder_error;
};

class RealmLimitsFile : public ::testing::Test {
 protected:
  // The data folder is one level below the temporary folder, so the log, kept in the temporary
  // folder itself, isn't among the files the store handles.
  RealmLimitsFile() {
    env.folder = dir / "data";
    fs::create_directories(env.folder);
  }

  // The damaged copy and the temporary file lie next to the limits file in the same folder, so
  // putting one in the other's place is a rename and not a copy.
  fs::path file() const { return env.folder / "realm-host-limits.json"; }
  fs::path bad() const { return env.folder / "realm-host-limits.json.bad"; }
  fs::path temporary() const { return env.folder / "realm-host-limits.json.tmp"; }
  std::string text() const { return read_file(file()); }

  // For files that must load undamaged. It returns a value, so it can't use the fatal ASSERT
  // macros, which need a void function; a failed load is reported and gives an empty map.
  RealmLimitsMap loaded_servers() const {
    auto loaded = load_realm_limits(env.folder);
    EXPECT_TRUE(loaded.has_value());
    EXPECT_FALSE(loaded && loaded->damaged);
    return loaded ? loaded->servers : RealmLimitsMap{};
  }

  // The messages of realm-host.log, without their time stamps.
  std::vector<std::string> log_messages() const {
    std::vector<std::string> messages;
    std::string all = read_file(dir / "realm-host.log");
    // Cuts the text at line feeds. A last line without one is taken to the end of the text, and
    // `at` then goes to the size, which ends the loop.
    for (std::size_t at = 0; at < all.size();) {
      const std::size_t end = all.find('\n', at);
      const std::string line = all.substr(at, end - at);
      messages.push_back(line.substr(line.find("] ") + 2));
      at = end == std::string::npos ? all.size() : end + 1;
    }
    return messages;
  }

  testing::TempDir dir;
  // The store asks `env` again at every call, so a test switches servers or makes the folder
  // unknown by changing the fields here. It is declared before the store, which is built from it.
  FakeLimitsEnv env;
  RealmLimitsStore store{env, RealmHostLog{dir / "realm-host.log"}};
};

// A missing file is the normal start, not an error and not damage, and reading doesn't create it.
TEST_F(RealmLimitsFile, MissingFileIsEmptyAndNotDamaged) {
  const auto loaded = load_realm_limits(env.folder);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_TRUE(loaded->servers.empty());
  EXPECT_FALSE(loaded->damaged);
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(RealmLimitsFile, FirstRememberCreatesTheFileWithTheSelectedServer) {
  ASSERT_TRUE(store.remember_realm_limits(limits(12, 3, 300)).has_value());
  EXPECT_EQ(text(), stored_limits_text({{"official", limits(12, 3, 300)}}));
  // The temporary file was renamed to the real one, and with no damaged file before it there is
  // nothing to set aside.
  EXPECT_FALSE(fs::exists(temporary()));
  EXPECT_FALSE(fs::exists(bad()));
}

TEST_F(RealmLimitsFile, SameLimitsAgainLeaveTheFileAlone) {
  ASSERT_TRUE(store.remember_realm_limits(limits(12, 3)).has_value());
  // The same record in another layout: a second write would bring back the written layout.
  const std::string compact =
      R"({"version":1,"servers":{"official":{"maxPlayers":12,"maxServers":3}}})";
  write_file(file(), compact);
  // The compact text has no afkSeconds, which reads as none, so the stored limits equal the new
  // ones and no write takes place.
  ASSERT_TRUE(store.remember_realm_limits(limits(12, 3)).has_value());
  EXPECT_EQ(text(), compact);
  // An AFK limit of 0 instead of none is a change, so the file is written again and loses the
  // compact layout.
  ASSERT_TRUE(store.remember_realm_limits(limits(12, 3, 0)).has_value());
  EXPECT_EQ(text(), stored_limits_text({{"official", limits(12, 3, 0)}}));
}

TEST_F(RealmLimitsFile, EntriesOutOfRangeStayOnDiskUntilThisServersLimitsChange) {
  const std::string with_bad_entry =
      R"({"version":1,"servers":{"official":{"maxPlayers":12,"maxServers":3},)"
      R"("s-1":{"maxPlayers":100,"maxServers":1}}})";
  write_file(file(), with_bad_entry);
  // "s-1" has 100 players, above the limit of 64, so loading drops it while the file still holds
  // it.
  EXPECT_EQ(loaded_servers(), (RealmLimitsMap{{"official", limits(12, 3)}}));

  ASSERT_TRUE(store.remember_realm_limits(limits(12, 3)).has_value());
  EXPECT_EQ(text(), with_bad_entry);

  // The new text is made from the loaded map, from which "s-1" has already been dropped. From 12
  // to 13 players for "official" is thus enough to remove the other entry from the disk.
  ASSERT_TRUE(store.remember_realm_limits(limits(13, 3)).has_value());
  EXPECT_EQ(text(), stored_limits_text({{"official", limits(13, 3)}}));
}

// Remembering doesn't check the length of the id. With 65 bytes it is one over the filter's limit,
// so it reaches the file but not the next load.
TEST_F(RealmLimitsFile, LongServerIdIsWrittenButDroppedByTheNextLoad) {
  env.selected = std::string(65, 's');
  ASSERT_TRUE(store.remember_realm_limits(limits(2, 2)).has_value());
  EXPECT_NE(text().find(env.selected), std::string::npos);
  EXPECT_TRUE(loaded_servers().empty());
}

TEST_F(RealmLimitsFile, TwoServersAreKeptApart) {
  ASSERT_TRUE(store.remember_realm_limits(limits(10, 2)).has_value());
  // The selection is the key under which the limits are saved; the entry of the server selected
  // before stays as it is.
  env.selected = "s-0123456789ab";
  ASSERT_TRUE(store.remember_realm_limits(limits(20, 4, 60)).has_value());
  EXPECT_EQ(loaded_servers(),
            (RealmLimitsMap{{"official", limits(10, 2)}, {"s-0123456789ab", limits(20, 4, 60)}}));
  // A change for one server keeps the other's limits.
  ASSERT_TRUE(store.remember_realm_limits(limits(21, 4)).has_value());
  EXPECT_EQ(loaded_servers(),
            (RealmLimitsMap{{"official", limits(10, 2)}, {"s-0123456789ab", limits(21, 4)}}));
  EXPECT_LT(text().find("official"), text().find("s-0123456789ab"));
}

TEST_F(RealmLimitsFile, ForgetRemovesOnlyThatServer) {
  ASSERT_TRUE(store.remember_realm_limits(limits(10, 2)).has_value());
  env.selected = "s-1";
  ASSERT_TRUE(store.remember_realm_limits(limits(20, 4)).has_value());

  // The id is given by the caller and doesn't depend on the selection, which happens to be the
  // same here.
  store.forget_realm_limits("s-1");
  EXPECT_EQ(loaded_servers(), (RealmLimitsMap{{"official", limits(10, 2)}}));
  store.forget_realm_limits("official");
  // Removing the last entry leaves a file with an empty record; the file itself isn't deleted.
  EXPECT_EQ(text(), stored_limits_text({}));
  EXPECT_FALSE(fs::exists(dir / "realm-host.log"));
}

// The unchanged text proves that nothing was written: a write would bring the indented layout and,
// for lack of the filtered entry, lose the one with 100 players.
TEST_F(RealmLimitsFile, ForgetOfAnIdNotInTheFileLeavesItAlone) {
  const std::string compact =
      R"({"servers":{"official":[1,1,null],"s-long-and-out-of-range":[100,1,null]}})";
  write_file(file(), compact);
  store.forget_realm_limits("s-2");
  // An entry the filter dropped counts as absent too.
  store.forget_realm_limits("s-long-and-out-of-range");
  EXPECT_EQ(text(), compact);
}

// Texts that are not a limits record.
class DamagedRealmLimitsFile : public RealmLimitsFile,
                               public ::testing::WithParamInterface<const char*> {};

// Reading reports the damage and leaves the file where it is, so its text stays available until
// new limits have to take its place.
TEST_P(DamagedRealmLimitsFile, ReadsAsEmptyAndIsSetAsideOnlyByTheNextWrite) {
  const std::string damaged = GetParam();
  write_file(file(), damaged);
  // Shows later that there is one copy of a damaged file: the newer one replaces it.
  write_file(bad(), "an older damaged file");

  const auto loaded = load_realm_limits(env.folder);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_TRUE(loaded->damaged);
  EXPECT_TRUE(loaded->servers.empty());

  // Neither reading nor a forget that changes nothing moves it.
  store.forget_realm_limits("official");
  EXPECT_EQ(text(), damaged);
  EXPECT_EQ(read_file(bad()), "an older damaged file");

  env.selected = "s-7";
  ASSERT_TRUE(store.remember_realm_limits(limits(5, 1)).has_value());
  EXPECT_EQ(read_file(bad()), damaged);
  // Nothing is taken over from the damaged text. The first one names "official" too, and yet the
  // new file holds just "s-7".
  EXPECT_EQ(text(), stored_limits_text({{"s-7", limits(5, 1)}}));
}

// The first and third texts are well-formed JSON that breaks the rules of the record; the other
// two don't parse. All of them must be treated alike. The names are made by a helper, since the
// texts hold characters that a test name may not have.
INSTANTIATE_TEST_SUITE_P(
    Texts, DamagedRealmLimitsFile,
    ::testing::Values(R"({"version":1,"servers":{"official":{"maxPlayers":-1,"maxServers":1}}})",
                      "not json at all", R"({"version":1,"version":1})",
                      R"({"servers":{"official":{"maxPlayers":8,"maxServers":1}}} trailing)"),
    [](const auto& info) { return ql::testing::param_name(info.param, info.index); });

TEST_F(RealmLimitsFile, RememberFailuresAnswerTheirSentence) {
  env.folder_error = "The launcher's data folder is not available.";
  // The reason for the unknown folder is passed on word for word.
  EXPECT_EQ(store.remember_realm_limits(limits(1, 1)).error(), *env.folder_error);
  env.folder_error.reset();

  // A folder where the file should be cannot be read.
  fs::create_directories(file() / "x");
  // A path that exists but can't be read is an error. It is neither taken for a missing file nor
  // for a damaged one, so it isn't set aside.
  EXPECT_EQ(store.remember_realm_limits(limits(1, 1)).error(),
            "Couldn't read the saved realm limits.");
  EXPECT_EQ(load_realm_limits(env.folder).error(), "Couldn't read the saved realm limits.");
}

TEST_F(RealmLimitsFile, DamagedFileThatCannotBeSetAsideStaysAndNothingIsWritten) {
  write_file(file(), "{damaged");
  // A folder with something in it can't be replaced by renaming a file onto it, which makes
  // setting the damaged file aside fail.
  fs::create_directories(bad() / "x");
  EXPECT_EQ(store.remember_realm_limits(limits(1, 1)).error(),
            "The saved realm limits are damaged and couldn't be set aside.");
  EXPECT_EQ(text(), "{damaged");
  // Setting aside comes before writing, so a failure there ends the call before a temporary file
  // is made.
  EXPECT_FALSE(fs::exists(temporary()));
}

TEST_F(RealmLimitsFile, SaveFailuresAnswerTheirSentence) {
  const RealmLimitsMap servers{{"official", limits(1, 1)}};
  // A marker text: as long as it is there, the failed saves have not touched the real file.
  write_file(file(), "old");

  // The temporary file cannot be made.
  fs::create_directories(temporary() / "x");
  EXPECT_EQ(save_realm_limits(env.folder, servers).error(), "Couldn't save the realm limits.");
  EXPECT_EQ(text(), "old");
  // Cleared so that the next check, that no temporary file was made, isn't met by this folder.
  fs::remove_all(temporary());

  // An id that is not UTF-8 cannot be encoded; nothing is written.
  EXPECT_EQ(save_realm_limits(env.folder, {{"\xFF", limits(1, 1)}}).error(),
            "Couldn't encode the saved realm limits.");
  EXPECT_EQ(text(), "old");
  EXPECT_FALSE(fs::exists(temporary()));

  // The rename fails: the temporary file stays.
  fs::remove(file());
  fs::create_directories(file() / "x");
  EXPECT_EQ(save_realm_limits(env.folder, servers).error(), "Couldn't commit the realm limits.");
  // The new text was written completely before the rename was tried, so it is found whole in the
  // temporary file.
  EXPECT_EQ(read_file(temporary()), stored_limits_text(servers));

  // A later save replaces the leftover temporary file.
  fs::remove_all(file());
  // Longer than the new text on purpose: writing over it without truncating would leave its tail
  // behind the JSON.
  write_file(temporary(), "leftover that is longer than the new file's text by a good margin");
  ASSERT_TRUE(save_realm_limits(env.folder, servers).has_value());
  EXPECT_EQ(text(), stored_limits_text(servers));
  EXPECT_FALSE(fs::exists(temporary()));
}

// Forgetting returns nothing, so the log is the one place where its failure can be seen.
TEST_F(RealmLimitsFile, ForgetWritesItsFailureToTheLog) {
  ASSERT_TRUE(store.remember_realm_limits(limits(1, 1)).has_value());
  write_file(file(), "{damaged");
  fs::create_directories(bad() / "x");
  store.forget_realm_limits("official");  // damaged: nothing to remove, no line
  EXPECT_FALSE(fs::exists(dir / "realm-host.log"));

  // The damaged file has to go first, because a folder can't be made under the name of an existing
  // file.
  fs::remove(file());
  fs::create_directories(file() / "x");
  store.forget_realm_limits("official");
  EXPECT_EQ(log_messages(), (std::vector<std::string>{
                                "removing the saved realm limits failed: Couldn't read the saved "
                                "realm limits."}));

  env.folder_error = "no folder";
  store.forget_realm_limits("official");
  // Still the one line from before: an unknown data folder ends the call without a log entry.
  EXPECT_EQ(log_messages().size(), 1U);
}

TEST_F(RealmLimitsFile, ForgetLogsASaveFailureAndKeepsTheEntry) {
  write_file(file(), R"({"servers":{"official":[1,1,null]}})");
  // Blocks the temporary file, so the load succeeds and the save fails.
  fs::create_directories(temporary() / "x");
  store.forget_realm_limits("official");
  EXPECT_EQ(log_messages(),
            (std::vector<std::string>{"removing the saved realm limits failed: Couldn't save the "
                                      "realm limits."}));
  // The real file is replaced by the final rename alone, so a save that fails earlier leaves the
  // entry in place.
  EXPECT_EQ(loaded_servers(), (RealmLimitsMap{{"official", limits(1, 1)}}));
}

// Uses the real environment instead of the fake one, to check the folder and the id that it
// supplies. No server has been selected, and the limits land under "official".
TEST(ServerListLimitsEnvTest, UsesTheLaunchersDataFolderAndTheOfficialServerByDefault) {
  testing::TempDir roaming;
  testing::FixedFolders folders(roaming.path(), roaming.path());
  servers::ServersEnv servers_env{&folders, "https://backend.invalid", nullptr};
  ServerListLimitsEnv env(servers_env);
  // The log gets no file path; this test expects no failure and reads no log.
  RealmLimitsStore store(env, RealmHostLog{std::nullopt});

  ASSERT_TRUE(store.remember_realm_limits(limits(3, 1)).has_value());
  const fs::path data = roaming / "games.velmora.launcher";
  EXPECT_EQ(env.data_folder().value(), data);
  EXPECT_EQ(read_file(data / "realm-host-limits.json"),
            stored_limits_text({{"official", limits(3, 1)}}));
}

// ---------------------------------------------------------------------------------------------
// The limits change

// The heartbeat as the test sets it: records each send, fails with `failure` when set.
class FakeHeartbeat final : public RealmLimitsHeartbeat {
 public:
  std::expected<void, RealmApiError> send_limits_heartbeat(
      const RealmHostOptions& options) override {
    // Recorded before the failure is checked, so a send that fails is counted as well.
    sent.push_back(options);
    if (failure) return std::unexpected(*failure);
    return {};
  }
  std::vector<RealmHostOptions> sent;
  std::optional<RealmApiError> failure;
};

// A constant 16 GiB in total with 8 GiB available. RealmHosting needs a memory source to be built,
// and these tests don't look at the figures.
class FixedMemory final : public platform::MemoryStatusSource {
 public:
  std::expected<platform::MemoryStatus, platform::OsError> memory_status() const override {
    return platform::MemoryStatus{std::uint64_t{16} << 30, std::uint64_t{8} << 30};
  }
};

class SetRealmLimits : public RealmLimitsFile {
 protected:
  // Every test starts with 16 players, 2 servers and no AFK limit, and with an old notice, so it
  // can tell whether a change replaced, cleared or left the notice.
  SetRealmLimits() {
    auto state = hosting.realm_host_state().lock();
    state->limits = limits(16, 2);
    state->notice = RealmHostNotice{"an earlier notice", RealmHostNoticeKind::error};
  }

  // This helper and the two after it hold the lock for one statement and let it go, so none is
  // held when set_realm_limits runs.
  void set_phase(RealmHostPhase phase) { hosting.realm_host_state().lock()->phase = phase; }
  RealmHostOptions state_limits() { return hosting.realm_host_state().lock()->limits; }
  std::optional<RealmHostNotice> notice() { return hosting.realm_host_state().lock()->notice; }

  FixedMemory memory;
  RealmHosting hosting{memory};
  FakeHeartbeat heartbeat;
};

struct ChangeCase {
  const char* name;
  RealmHostPhase phase;
  RealmHostOptions options;  // the state's limits are {16, 2, none}
  // Whether the change must be sent to the backend.
  bool heartbeat;
  // Whether the notice about the next start of the hub must be set.
  bool applies_later;
};
void PrintTo(const ChangeCase& c, std::ostream* os) {
  *os << c.name;
}

class SetRealmLimitsChange : public SetRealmLimits,
                             public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(SetRealmLimitsChange, SavesAppliesAndTellsWhenTheHubNeedsARestart) {
  const auto& c = GetParam();
  set_phase(c.phase);
  ASSERT_TRUE(set_realm_limits(hosting, store, heartbeat, c.options).has_value());

  // Saved under the selected server, which is "official" unless a test changes it.
  EXPECT_EQ(loaded_servers(), (RealmLimitsMap{{"official", c.options}}));
  EXPECT_EQ(state_limits(), c.options);
  // The limits for hub sessions are kept apart from the host state under their own lock and take
  // over the AFK seconds alone, none included.
  EXPECT_EQ(hosting.hub_session_limits().lock().operator*(), c.options.afk_seconds);
  EXPECT_EQ(heartbeat.sent, c.heartbeat ? std::vector<RealmHostOptions>{c.options}
                                        : std::vector<RealmHostOptions>{});
  if (c.applies_later) {
    EXPECT_EQ(notice(), (RealmHostNotice{"The player and AFK limits apply when the hub next "
                                         "starts.",
                                         RealmHostNoticeKind::info}));
  } else {
    // The earlier notice is cleared by a change that has nothing to announce.
    EXPECT_EQ(notice(), std::nullopt);
  }
  EXPECT_FALSE(fs::exists(dir / "realm-host.log"));
}

// The heartbeat goes out in the online and restarting phases, even when the limits are the same as
// before. The notice needs one of those phases and a new player or AFK limit: 2 to 5 servers gives
// none, 16 to 17 players does. From no AFK limit to 0 counts as new.
INSTANTIATE_TEST_SUITE_P(
    Phases, SetRealmLimitsChange,
    ::testing::Values(
        ChangeCase{"StoppedPlayersChanged", RealmHostPhase::stopped, limits(20, 2, 60), false,
                   false},
        ChangeCase{"StartingPlayersChanged", RealmHostPhase::starting, limits(20, 2), false, false},
        ChangeCase{"StoppingAfkChanged", RealmHostPhase::stopping, limits(16, 2, 5), false, false},
        ChangeCase{"OnlineServersOnly", RealmHostPhase::online, limits(16, 5), true, false},
        ChangeCase{"OnlineUnchanged", RealmHostPhase::online, limits(16, 2), true, false},
        ChangeCase{"OnlinePlayersChanged", RealmHostPhase::online, limits(17, 2), true, true},
        ChangeCase{"OnlineAfkFromNoneToZero", RealmHostPhase::online, limits(16, 2, 0), true, true},
        ChangeCase{"RestartingPlayersChanged", RealmHostPhase::restarting, limits(8, 1), true,
                   true}),
    [](const auto& info) { return std::string(info.param.name); });

// The way back from the table's change of none to 0. Treating an unset limit as 0 would lose both.
TEST_F(SetRealmLimits, AfkFromZeroToNoneCountsAsAChange) {
  {
    auto state = hosting.realm_host_state().lock();
    state->phase = RealmHostPhase::online;
    state->limits = limits(16, 2, 0);
  }
  ASSERT_TRUE(set_realm_limits(hosting, store, heartbeat, limits(16, 2)).has_value());
  ASSERT_TRUE(notice().has_value());
  EXPECT_EQ(notice()->text, "The player and AFK limits apply when the hub next starts.");
}

// Validation comes first, so a refused change leaves no file, the old limits, the old notice and
// no heartbeat. With 0 players and 9 servers the player message is given, as in the validation
// itself.
TEST_F(SetRealmLimits, InvalidLimitsChangeNothing) {
  set_phase(RealmHostPhase::online);
  EXPECT_EQ(set_realm_limits(hosting, store, heartbeat, limits(1, 1, 7201)).error(),
            "The AFK limit must be from 0 to 7200 seconds.");
  EXPECT_EQ(set_realm_limits(hosting, store, heartbeat, limits(0, 9)).error(),
            "The player limit must be from 1 to 64.");
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(state_limits(), limits(16, 2));
  EXPECT_EQ(notice(), (RealmHostNotice{"an earlier notice", RealmHostNoticeKind::error}));
  EXPECT_TRUE(heartbeat.sent.empty());
}

TEST_F(SetRealmLimits, SaveAndHeartbeatFailuresAreLoggedAndTheChangeStillApplies) {
  set_phase(RealmHostPhase::online);
  // A folder in place of the file makes the save fail while reading the old limits.
  fs::create_directories(file() / "x");
  heartbeat.failure = RealmApiError{"", "", std::nullopt, 503};

  // Neither failure is returned to the caller: the limits still apply to the running host, and the
  // log tells what went wrong.
  ASSERT_TRUE(set_realm_limits(hosting, store, heartbeat, limits(30, 2)).has_value());
  EXPECT_EQ(state_limits(), limits(30, 2));
  EXPECT_EQ(heartbeat.sent.size(), 1U);
  // From 16 to 30 players while online needs a new start of the hub, and the failures don't
  // suppress that notice.
  ASSERT_TRUE(notice().has_value());
  // The order of the lines shows the order of the steps: the save is tried before the heartbeat,
  // and its failure doesn't stop the heartbeat.
  EXPECT_EQ(log_messages(),
            (std::vector<std::string>{
                "saving the realm limits failed: Couldn't read the saved realm limits.",
                "realm limits heartbeat failed: The server refused the request (status 503)."}));
}

}  // namespace
}  // namespace ql::coop
