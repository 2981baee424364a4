/*
 * Pins the exact text a failed backend answer turns into, working from the outside in.
 * error_from_response takes a whole Response and a fallback sentence, backend_error_message takes
 * a status and a code already in hand, and account_deactivated_message takes the parsed error
 * object and adds the deletion day. A recognised code picks its own sentence, while the other
 * inputs give the fallback followed by the HTTP status. Strings are compared whole, so rewording a
 * message means changing these tables too.
 */
#include "backend/error_answer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "backend/deactivation.hpp"

namespace ql::backend {
namespace {

// The name becomes part of the gtest name, so it must be unique in the table and use letters,
// digits and underscores. The views point at string literals, which outlive the copies gtest
// keeps.
struct AnswerCase {
  std::string_view name;
  long status;
  std::string_view body;
  std::string_view expected;
};

class ErrorFromResponse : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(ErrorFromResponse, GivesOneSentence) {
  Response answer;
  answer.status = GetParam().status;
  answer.body = GetParam().body;
  EXPECT_EQ(error_from_response(answer, "Sign-in failed."), GetParam().expected);
}

// The code must be a string at error.code and match exactly: lower case or an added suffix falls
// back. A repeated code or text after the closing brace falls back as well, so status 409 with
// AUTH_EMAIL_TAKEN gives two different sentences depending on the body's form. AUTH_CODE_INVALID
// keeps its name in front of the sentence, while AUTH_EMAIL_TAKEN does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorFromResponse,
    ::testing::Values(
        AnswerCase{"empty_body", 503, "", "Sign-in failed. (server status 503)"},
        AnswerCase{"html_page", 502, "<html>Bad gateway</html>",
                   "Sign-in failed. (server status 502)"},
        AnswerCase{"message_ignored", 409,
                   R"({"error":{"message":"Use another address","code":"AUTH_EMAIL_TAKEN"}})",
                   "That email is already registered."},
        AnswerCase{"coded_form", 400, R"({"error":{"code":"AUTH_CODE_INVALID"}})",
                   "AUTH_CODE_INVALID: That code is wrong or has expired. Check the latest email "
                   "or resend the code."},
        AnswerCase{"lower_case_code", 401, R"({"error":{"code":"auth_unauthorized"}})",
                   "Sign-in failed. (server status 401)"},
        AnswerCase{"code_prefix_only", 401, R"({"error":{"code":"AUTH_UNAUTHORIZED_X"}})",
                   "Sign-in failed. (server status 401)"},
        AnswerCase{"error_null", 400, R"({"error":null})", "Sign-in failed. (server status 400)"},
        AnswerCase{"error_empty", 400, R"({"error":{}})", "Sign-in failed. (server status 400)"},
        AnswerCase{"code_null", 400, R"({"error":{"code":null}})",
                   "Sign-in failed. (server status 400)"},
        AnswerCase{"code_number", 400, R"({"error":{"code":7}})",
                   "Sign-in failed. (server status 400)"},
        AnswerCase{"error_text", 400, R"({"error":"AUTH_EMAIL_TAKEN"})",
                   "Sign-in failed. (server status 400)"},
        AnswerCase{"no_error", 400, R"({"code":"AUTH_EMAIL_TAKEN"})",
                   "Sign-in failed. (server status 400)"},
        AnswerCase{"code_twice", 409,
                   R"({"error":{"code":"AUTH_EMAIL_TAKEN","code":"AUTH_EMAIL_TAKEN"}})",
                   "Sign-in failed. (server status 409)"},
        AnswerCase{"trailing_text", 409, R"({"error":{"code":"AUTH_EMAIL_TAKEN"}} x)",
                   "Sign-in failed. (server status 409)"},
        AnswerCase{"unknown_code", 418, R"({"error":{"code":"BREW_REFUSED"}})",
                   "Sign-in failed. (server status 418)"},
        AnswerCase{"redirect", 302, "", "Sign-in failed. (server status 302)"},
        AnswerCase{"deactivated_without_date", 403, R"({"error":{"code":"ACCOUNT_DEACTIVATED"}})",
                   "Your account is deactivated and scheduled for deletion."},
        AnswerCase{
            "deactivated_with_date", 403,
            R"({"error":{"code":"ACCOUNT_DEACTIVATED","scheduledFor":"2026-03-05T10:00:00Z"}})",
            "Your account is deactivated and will be deleted on 5 March 2026."}),
    [](const auto& info) { return std::string(info.param.name); });

// This body is well formed and holds a known code, so body_complete alone causes the fallback.
// Gtest names the table's suite Cases/ErrorFromResponse, which is why a plain TEST can share the
// name.
TEST(ErrorFromResponse, IncompleteBodyCountsAsEmpty) {
  Response answer;
  answer.status = 409;
  answer.body = R"({"error":{"code":"AUTH_EMAIL_TAKEN"}})";
  answer.body_complete = false;
  EXPECT_EQ(error_from_response(answer, "Sign-in failed."), "Sign-in failed. (server status 409)");
}

TEST(BackendErrorMessage, DirectCallersGetTheTableIncludingDeactivated) {
  // The fallback "x" must not show up when the code is known; the call without a code below does
  // use its fallback and adds the status.
  EXPECT_EQ(backend_error_message(403, "ACCOUNT_DEACTIVATED", "x"),
            "Your account is deactivated and scheduled for deletion.");
  EXPECT_EQ(backend_error_message(401, "AUTH_UNLINK_PASSWORD_INVALID", "x"),
            "AUTH_UNLINK_PASSWORD_INVALID: The password is incorrect.");
  EXPECT_EQ(backend_error_message(500, std::nullopt, "Couldn't refresh your account policy."),
            "Couldn't refresh your account policy. (server status 500)");
  EXPECT_EQ(format_coded_error("AUTH_EMAIL_UNVERIFIED", "Check your email for the 6-digit code."),
            "AUTH_EMAIL_UNVERIFIED: Check your email for the 6-digit code.");
}

struct DayCase {
  std::string_view scheduled_for;
  std::string_view day;  // empty: the sentence without a date
};

class DeletionDay : public ::testing::TestWithParam<DayCase> {};

TEST_P(DeletionDay, UsesTheUtcCalendarDate) {
  Json error = {{"code", "ACCOUNT_DEACTIVATED"}, {"scheduledFor", GetParam().scheduled_for}};
  const std::string expected = GetParam().day.empty()
                                   ? "Your account is deactivated and scheduled for deletion."
                                   : "Your account is deactivated and will be deleted on " +
                                         std::string(GetParam().day) + ".";
  // The result is optional, so an empty one fails here too: an unusable date must still give the
  // sentence without a day.
  EXPECT_EQ(account_deactivated_message(error), expected) << GetParam().scheduled_for;
}

// The offset is applied before the day is taken: 01:30 at +02:00 on 1 March is 23:30 UTC on 28
// February, and 23:30 at -02:00 on 28 February is 01:30 UTC on 1 March. A leap second stays on the
// day it ends, also when written as 00:59:60+01:00. Lower-case t or z, a missing offset, an offset
// without a colon, an empty fraction, hour 24 and 30 February lose the date but not the message.
INSTANTIATE_TEST_SUITE_P(
    Dates, DeletionDay,
    ::testing::Values(DayCase{"2026-03-05T10:00:00Z", "5 March 2026"},
                      DayCase{"2026-03-01T01:30:00+02:00", "28 February 2026"},
                      DayCase{"2026-02-28T23:30:00-02:00", "1 March 2026"},
                      DayCase{"2024-02-29T00:00:00.5Z", "29 February 2024"},
                      DayCase{"2016-12-31T23:59:60Z", "31 December 2016"},
                      DayCase{"2017-01-01T00:59:60+01:00", "31 December 2016"},
                      // 40 bytes parse; 41 bytes are refused before parsing.
                      DayCase{"2026-03-05T10:00:00.0000000000000000000Z", "5 March 2026"},
                      DayCase{"2026-03-05T10:00:00.00000000000000000000Z", ""},
                      DayCase{"2026-03-05", ""}, DayCase{"2026-03-05t10:00:00Z", ""},
                      DayCase{"2026-03-05T10:00:00z", ""}, DayCase{"2026-03-05 10:00:00Z", ""},
                      DayCase{"2026-02-30T10:00:00Z", ""}, DayCase{"2026-03-05T24:00:00Z", ""},
                      DayCase{"2026-03-05T10:00:00", ""}, DayCase{"2026-03-05T10:00:00.Z", ""},
                      DayCase{"2026-03-05T10:00:00+0200", ""}, DayCase{"2026-3-05T10:00:00Z", ""},
                      DayCase{"", ""}),
    [](const auto& info) { return "time" + std::to_string(info.index); });

TEST(AccountDeactivatedMessage, OnlyTheExactCodeOfAnObject) {
  EXPECT_FALSE(account_deactivated_message(Json{{"code", "account_deactivated"}}));
  EXPECT_FALSE(account_deactivated_message(Json{{"code", " ACCOUNT_DEACTIVATED"}}));
  EXPECT_FALSE(account_deactivated_message(Json::object()));
  EXPECT_FALSE(account_deactivated_message(Json("ACCOUNT_DEACTIVATED")));
  EXPECT_FALSE(account_deactivated_message(Json(nullptr)));
  // A scheduledFor that is a number costs the date only; the code still decides that this is a
  // deactivation.
  EXPECT_EQ(account_deactivated_message(
                Json{{"code", "ACCOUNT_DEACTIVATED"}, {"scheduledFor", 1772704800}}),
            "Your account is deactivated and scheduled for deletion.");
}

}  // namespace
}  // namespace ql::backend
