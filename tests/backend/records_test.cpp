/*
 * Checks the readers that turn backend JSON and stored session text into records, and the writer
 * that turns policies and server statuses back into JSON. Each reader returns an optional that is
 * empty when the text breaks the record's rules. The policy and status tests read a body and
 * compare the output of write_compact as an exact string, which covers member order and defaults
 * in one step. The session metadata tests only read, and compare fields or whether reading worked.
 */
#include "backend/records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "backend/session_metadata.hpp"

namespace ql::backend {
namespace {

// The members stand in the order write_compact emits them and without blanks, because the first
// test expects this very string back. The Spoil table also searches it for literal pieces, so an
// edit here can break cases further down.
constexpr std::string_view kPolicy =
    R"({"policyVersion":"7","roles":["tester","player"],"channel":"beta",)"
    R"("managedFeatureIds":["VERBOSE_DIAG"],"logUpload":{"auto":true},)"
    R"("zodudEnforcement":"strict","diagnosticsProfile":"PRODUCTION","coopHunts":true})";

TEST(NativePolicy, ReadsAndWritesBackExactly) {
  auto policy = read_native_policy(kPolicy);
  ASSERT_TRUE(policy);
  EXPECT_EQ(policy->roles, (std::vector<std::string>{"tester", "player"}));
  EXPECT_TRUE(policy->log_upload.auto_upload);
  EXPECT_EQ(write_compact(*policy), kPolicy);
}

// The input lists its members in reverse and adds unknown ones at the top level and inside
// logUpload. The output has the writer's fixed order, no unknown members, and coopHunts written
// out as false although it was absent.
TEST(NativePolicy, SkipsOtherMembersAndDefaultsCoopHunts) {
  auto policy = read_native_policy(
      R"({"extra":{"x":[1,{}]},"diagnosticsProfile":"DEVELOPMENT","zodudEnforcement":"off",)"
      R"("logUpload":{"auto":false,"later":1},"managedFeatureIds":[],"channel":"stable",)"
      R"("roles":[],"policyVersion":"1"})");
  ASSERT_TRUE(policy);
  EXPECT_FALSE(policy->coop_hunts);
  EXPECT_EQ(write_compact(*policy),
            R"({"policyVersion":"1","roles":[],"channel":"stable","managedFeatureIds":[],)"
            R"("logUpload":{"auto":false},"zodudEnforcement":"off",)"
            R"("diagnosticsProfile":"DEVELOPMENT","coopHunts":false})");
}

// Each case replaces one piece of a good policy answer; every one makes it unreadable.
struct Spoil {
  std::string_view name;
  std::string_view from;
  std::string_view to;
};

class UnreadablePolicy : public ::testing::TestWithParam<Spoil> {};

TEST_P(UnreadablePolicy, IsRefused) {
  std::string body(kPolicy);
  // find gives the first match, which matters for short pieces. "true}" is first met in logUpload,
  // not at the end of the body, so the "trailing" case closes the outer object early and leaves
  // the remaining members behind it as stray text.
  auto at = body.find(GetParam().from);
  // Without this stop, a piece that no longer occurs in kPolicy would make replace throw
  // std::out_of_range instead of naming the case.
  ASSERT_NE(at, std::string::npos) << GetParam().name;
  body.replace(at, GetParam().from.size(), GetParam().to);
  EXPECT_FALSE(read_native_policy(body).has_value()) << body;
}

// Absent and null are different things here: coopHunts may be left out, as shown above, but null
// is refused. A wrong type is not converted either, so the text "true" is no boolean and the
// number 7 is no policy version. Repeating channel with the same value still spoils the answer.
INSTANTIATE_TEST_SUITE_P(
    Spoils, UnreadablePolicy,
    ::testing::Values(Spoil{"no_zodud", R"("zodudEnforcement":"strict",)", ""},
                      Spoil{"no_profile", R"(,"diagnosticsProfile":"PRODUCTION")", ""},
                      Spoil{"roles_null", R"(["tester","player"])", "null"},
                      Spoil{"role_number", R"("tester")", "7"},
                      Spoil{"channel_twice", R"("channel":"beta",)",
                            R"("channel":"beta","channel":"beta",)"},
                      Spoil{"coop_null", R"("coopHunts":true)", R"("coopHunts":null)"},
                      Spoil{"coop_text", R"("coopHunts":true)", R"("coopHunts":"true")"},
                      Spoil{"auto_missing", R"({"auto":true})", "{}"},
                      Spoil{"log_upload_null", R"({"auto":true})", "null"},
                      Spoil{"version_number", R"("7")", "7"}, Spoil{"trailing", "true}", "true}}"},
                      Spoil{"not_object", R"({"policyVersion")", R"([{"policyVersion")"}),
    [](const auto& info) { return std::string(info.param.name); });

struct StatusCase {
  std::string_view name;
  std::string_view body;
  std::string_view written;  // empty: unreadable
};

class ServerStatus : public ::testing::TestWithParam<StatusCase> {};

// An empty `written` turns the case into a refusal test and returns early, since there is no
// record to write.
TEST_P(ServerStatus, ReadsAndWritesBack) {
  auto status = read_native_server_status(GetParam().body);
  if (GetParam().written.empty()) {
    EXPECT_FALSE(status.has_value());
    return;
  }
  ASSERT_TRUE(status);
  EXPECT_EQ(write_compact(*status), GetParam().written);
}

// supportedBuildChangelist must be a whole number that fits 32 unsigned bits: 4294967295 is read,
// 4294967296 is not. An officialPlay that is null, or a signIn that is absent, is left out when
// written, whereas an empty object is filled with defaults: available true, discord true, google
// false. A null message counts as absent, but null for available or google makes the whole status
// unreadable.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServerStatus,
    ::testing::Values(
        StatusCase{"full",
                   R"({"online":true,"supportedBuildChangelist":4294967295,)"
                   R"("officialPlay":{"available":false,"message":"Maintenance"},)"
                   R"("signIn":{"discord":false,"google":true}})",
                   R"({"online":true,"supportedBuildChangelist":4294967295,)"
                   R"("officialPlay":{"available":false,"message":"Maintenance"},)"
                   R"("signIn":{"discord":false,"google":true}})"},
        StatusCase{"official_play_null_no_sign_in",
                   R"({"officialPlay":null,"supportedBuildChangelist":0,"online":false})",
                   R"({"online":false,"supportedBuildChangelist":0})"},
        StatusCase{
            "empty_nested_objects_take_defaults",
            R"({"online":true,"supportedBuildChangelist":5,"officialPlay":{},"signIn":{}})",
            R"({"online":true,"supportedBuildChangelist":5,)"
            R"("officialPlay":{"available":true},"signIn":{"discord":true,"google":false}})"},
        StatusCase{
            "message_null",
            R"({"online":true,"supportedBuildChangelist":5,)"
            R"("officialPlay":{"message":null}})",
            R"({"online":true,"supportedBuildChangelist":5,"officialPlay":{"available":true}})"},
        StatusCase{"changelist_negative", R"({"online":true,"supportedBuildChangelist":-1})", ""},
        StatusCase{"changelist_fraction", R"({"online":true,"supportedBuildChangelist":1.5})", ""},
        StatusCase{"changelist_too_large",
                   R"({"online":true,"supportedBuildChangelist":4294967296})", ""},
        StatusCase{"changelist_null", R"({"online":true,"supportedBuildChangelist":null})", ""},
        StatusCase{"online_null", R"({"online":null,"supportedBuildChangelist":1})", ""},
        StatusCase{"available_null",
                   R"({"online":true,"supportedBuildChangelist":1,)"
                   R"("officialPlay":{"available":null}})",
                   ""},
        StatusCase{"google_null",
                   R"({"online":true,"supportedBuildChangelist":1,)"
                   R"("signIn":{"google":null}})",
                   ""},
        StatusCase{"sign_in_array", R"({"online":true,"supportedBuildChangelist":1,"signIn":[]})",
                   ""},
        StatusCase{"online_twice", R"({"online":true,"online":true,"supportedBuildChangelist":1})",
                   ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct MetadataCase {
  std::string_view name;
  std::string_view text;
  bool readable;
};

class SessionMetadata : public ::testing::TestWithParam<MetadataCase> {};

TEST_P(SessionMetadata, ReadsOnlyWellFormedFiles) {
  EXPECT_EQ(read_stored_session_metadata(GetParam().text).has_value(), GetParam().readable);
}

// The two exit members may be null, which reads like a file written before the exit. authScope may
// be absent but not null, and accountId and channel are required. A negative or repeated exitCode
// makes the file unreadable.
INSTANTIATE_TEST_SUITE_P(
    Cases, SessionMetadata,
    ::testing::Values(
        MetadataCase{"no_channel", R"({"launchSessionId":"a","startedAt":"t","accountId":"u"})",
                     false},
        MetadataCase{"account_null",
                     R"({"launchSessionId":"a","startedAt":"t","accountId":null,"channel":"c"})",
                     false},
        MetadataCase{"exit_code_negative",
                     R"({"launchSessionId":"a","startedAt":"t","accountId":"u","channel":"c",)"
                     R"("exitCode":-1})",
                     false},
        MetadataCase{"exit_code_twice",
                     R"({"launchSessionId":"a","startedAt":"t","accountId":"u","channel":"c",)"
                     R"("exitCode":1,"exitCode":1})",
                     false},
        MetadataCase{"auth_scope_null",
                     R"({"launchSessionId":"a","startedAt":"t","accountId":"u","channel":"c",)"
                     R"("authScope":null})",
                     false},
        MetadataCase{"exit_null",
                     R"({"launchSessionId":"a","startedAt":"t","accountId":"u","channel":"c",)"
                     R"("exitCode":null,"exitedAt":null})",
                     true}),
    [](const auto& info) { return std::string(info.param.name); });

// Of the nine members, displayName and gameExePath have no field in the record and are skipped.
// The expected value is filled by position, so swapping two string fields in the struct would
// still compile but compare the wrong ones. The exit code is the largest 32-bit unsigned value,
// which a signed field could not hold.
TEST(SessionMetadata, ReadsTheWritersNineMembers) {
  auto m = read_stored_session_metadata(
      R"({"launchSessionId":"20260305-1","displayName":"Quellmark","startedAt":"2026-03-05T10:00:00Z",)"
      R"("accountId":"acc-1","channel":"stable","authScope":"my-box","gameExePath":"C:\\g.exe",)"
      R"("exitedAt":"2026-03-05T11:00:00Z","exitCode":4294967295})");
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, (StoredSessionMetadata{"20260305-1", "2026-03-05T10:00:00Z", "acc-1", "stable",
                                       "my-box", "2026-03-05T11:00:00Z", 4294967295u}));
}

TEST(SessionMetadata, FileBeforeExitReadsOfficialWithoutExit) {
  auto m = read_stored_session_metadata(
      R"({"launchSessionId":"a","startedAt":"t","accountId":"u","channel":"c"})");
  ASSERT_TRUE(m);
  // A missing authScope is read as "official", while the exit fields stay empty rather than
  // becoming zero or empty text.
  EXPECT_EQ(m->auth_scope, "official");
  EXPECT_FALSE(m->exit_code.has_value());
  EXPECT_FALSE(m->exited_at.has_value());
}

}  // namespace
}  // namespace ql::backend
