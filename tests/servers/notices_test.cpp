// The launcher notices: the forgiving reading and cleaning of the backend's list (a table of
// cases), and the request with its statuses, its body limit and the command's answer.
#include <gmock/gmock.h>

#include "servers/notices.hpp"
#include "tests/servers/realm_test_support.hpp"

namespace ql::servers::test {
namespace {

using nlohmann::json;
using ::ql::testing::Reply;

TEST(NoticesReading, ItemsAreCleanedAndSkippedOneByOne) {
  // These strings sit on or just past a limit: a text of 280 characters is kept and one more makes
  // it too long, while an id of 65 and an eventAt of 41 are each one too many.
  const std::string t280(280, 'x');
  const std::string id65(65, 'i');
  const std::string at41(41, '1');
  struct Case {
    std::string label;
    std::string value;     // the backend's JSON
    std::string expected;  // the command's answer
  };
  // Both lists are present even when nothing was readable, so unusable input gives this same
  // answer and not an error.
  const std::string empty = R"({"announcements":[],"tags":[]})";
  // Generated ids use the position in the backend's list, not in the result. In the third case "A"
  // at position 0 is skipped because "Info" is not a known tone, so "B" without an id becomes
  // notice-1; "E" is valid but comes after the three that are kept. In the last case "critical" is
  // refused for a tag and "danger" for an announcement, the overlong tag is skipped, and tags 2,
  // 4, 5 and 6 fill the four places, which leaves 7 out.
  const std::vector<Case> cases = {
      {"not an object", "[1,2]", empty},
      {"lists of another type", R"({"announcements":"x","tags":{"a":1}})", empty},
      {"the first three valid ones; a skipped element still counts its position",
       R"({"announcements":[{"id":"a","text":"A","tone":"Info"},{"text":"B","tone":"info"},)"
       R"({"id":"c","text":"C","tone":"warning"},{"id":"d","text":"D","tone":"critical"},)"
       R"({"id":"e","text":"E","tone":"info"}]})",
       R"({"announcements":[{"id":"notice-1","text":"B","tone":"info"},)"
       R"({"id":"c","text":"C","tone":"warning"},{"id":"d","text":"D","tone":"critical"}],)"
       R"("tags":[]})"},
      {"ids equal after trimming: the first stands; a tag may share an id",
       R"({"announcements":[{"id":"x","text":"one","tone":"info"},)"
       R"({"id":" x ","text":"two","tone":"info"}],"tags":[{"id":"x","text":"tag","tone":"success"}]})",
       R"({"announcements":[{"id":"x","text":"one","tone":"info"}],)"
       R"("tags":[{"id":"x","text":"tag","tone":"success"}]})"},
      {"texts: white space collapsed, control characters dropped, too long skipped not cut",
       R"({"announcements":[{"id":")" + id65 +
           R"(","text":"\t\n  Maintenance\u3000\u0001 tonight \r\n","tone":"info"},)"
           R"({"id":"long","text":")" +
           t280 +
           R"(y","tone":"info"},)"
           R"({"id":"exact","text":")" +
           t280 +
           R"(","tone":"warning"},)"
           R"({"id":"blank","text":" \t\n\u00a0","tone":"info"},)"
           R"({"id":"num","text":5,"tone":"info"}]})",
       R"({"announcements":[{"id":"notice-0","text":"Maintenance tonight","tone":"info"},)"
       R"({"id":"exact","text":")" +
           t280 + R"(","tone":"warning"}],"tags":[]})"},
      {"eventAt trimmed when 1 to 40 characters, else left out",
       R"({"announcements":[{"id":"a","text":"at {time}.","tone":"info",)"
       R"("eventAt":" 2026-12-17T18:00:00Z "},{"id":"b","text":"B","tone":"info","eventAt":")" +
           at41 + R"("},{"id":"c","text":"C","tone":"info","eventAt":"   "}]})",
       R"({"announcements":[{"id":"a","text":"at {time}.","tone":"info",)"
       R"("eventAt":"2026-12-17T18:00:00Z"},{"id":"b","text":"B","tone":"info"},)"
       R"({"id":"c","text":"C","tone":"info"}],"tags":[]})"},
      {"tones of their own list; tags at most four and 24 characters",
       R"({"announcements":[{"id":"a","text":"A","tone":"danger"}],"tags":[)"
       R"({"id":"1","text":"Critical","tone":"critical"},{"id":"2","text":"Beta","tone":"info"},)"
       R"({"id":"3","text":"ttttttttttttttttttttttttt","tone":"info"},)"
       R"({"id":"4","text":"Live","tone":"danger"},{"id":"5","text":"New","tone":"warning"},)"
       R"({"id":"6","text":"Ok","tone":"success"},{"id":"7","text":"Late","tone":"info"}]})",
       R"({"announcements":[],"tags":[{"id":"2","text":"Beta","tone":"info"},)"
       R"({"id":"4","text":"Live","tone":"danger"},{"id":"5","text":"New","tone":"warning"},)"
       R"({"id":"6","text":"Ok","tone":"success"}]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Both sides pass through json, which sorts object keys, so the expected texts may list keys
    // in a different order from the writer. The order of list elements still counts.
    EXPECT_EQ(json(write_launcher_notices(read_launcher_notices(json::parse(c.value)))).dump(),
              json::parse(c.expected).dump());
  }
}

class Notices : public RealmFixture {
 protected:
  // Used both to script replies and to count requests, so the two cannot drift apart.
  static constexpr const char* kPath = "/launcher/v1/notices";
};

TEST_F(Notices, TheCommandAnswersTheCleanedNoticesWithoutAuthorization) {
  // The double space in the text collapses to one, {time} stays as it is, and "extra" is dropped.
  // The tag has no id and stands at position 0, hence notice-0 in the answer.
  fake_servers.set_notices_body(
      R"({"announcements":[{"id":"m","text":"Servers restart  at {time}.","tone":"warning",)"
      R"("eventAt":"2026-12-17T18:00:00Z","extra":true}],"tags":[{"text":"Beta","tone":"info"}]})");
  EXPECT_EQ(call("native_launcher_notices"),
            json({{"announcements",
                   {{{"id", "m"},
                     {"text", "Servers restart at {time}."},
                     {"tone", "warning"},
                     {"eventAt", "2026-12-17T18:00:00Z"}}}},
                  {"tags", {{{"id", "notice-0"}, {"text", "Beta"}, {"tone", "info"}}}}}));
  // The count is asserted first because the next line indexes the request; it also shows that one
  // command makes one request.
  ASSERT_EQ(requests_to(kPath).size(), 1u);
  EXPECT_FALSE(requests_to(kPath)[0].has_header("Authorization"));
}

// Two kinds of outcome are kept apart. A 404 or a body that cannot be read as notices gives empty
// lists, while a 500 or a broken transfer gives an error sentence.
TEST_F(Notices, StatusesAndBodies) {
  const json empty = {{"announcements", json::array()}, {"tags", json::array()}};
  // Valid JSON that passes the 64 KiB read limit: only its beginning is read, which does not parse.
  const std::string oversized =
      R"({"announcements":[{"id":"a","text":"A","tone":"info"}],"pad":")" +
      std::string(kNoticesBodyLimit, ' ') + "\"}";
  struct Case {
    std::string label;
    Reply reply;
    // Holds either the command's JSON or the error sentence, so one comparison covers success and
    // failure.
    std::expected<json, std::string> answer;
  };
  // In the last case the text handed to the truncated reply is a complete document, yet an error
  // is expected: a transfer that breaks off counts as a failure whatever had arrived.
  const std::vector<Case> cases = {
      {"404", Reply::json(404, "{}"), empty},
      {"500", Reply::json(500, "{}"), std::unexpected("The notices answered 500.")},
      {"not JSON", Reply::html(200), empty},
      {"an array", Reply::json(200, "[1]"), empty},
      {"beyond the read limit", Reply::json(200, oversized), empty},
      {"no answer", Reply::delayed(std::chrono::milliseconds(4000)),
       std::unexpected("Can't reach the local server right now.")},
      {"body cut off", Reply::truncated(200, R"({"announcements":[]})"),
       std::unexpected("Can't reach the local server right now.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case queues one reply and makes one call, so no reply is left over to answer the next
    // case.
    fake.push("GET", kPath, c.reply);
    EXPECT_EQ(call("native_launcher_notices"), c.answer);
  }
  // Below the limit the same document reads.
  fake.push("GET", kPath, Reply::json(200, oversized.substr(0, 200) + "\"}"));
  // The cut at 200 characters falls inside the run of spaces in "pad", and the added quote and
  // brace close the document again. The announcement therefore reads, which shows that the empty
  // answer above came from the size and not from the content.
  EXPECT_EQ((*call("native_launcher_notices"))["announcements"].size(), 1u);
}

}  // namespace
}  // namespace ql::servers::test
