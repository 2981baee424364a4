/*
 * Sends commands by name through the dispatcher and checks which body they reach, the exact text
 * of argument failures and that a call is not answered twice. The fixture's call helpers pass
 * dispatch_command a reply closure that fills a future; a test then looks at whether the name was
 * taken, whether the answer came before the return, and the outcome. Tests of held and lost jobs
 * use a copy of the production table whose rows keep their argument reading but end in bodies that
 * block or throw, which puts timing and failure under the test's control.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <memory>
#include <stdexcept>
#include <vector>

#include "app/dispatcher.hpp"
#include "commands/command_table.hpp"
#include "testing/support/param_name.hpp"
#include "testing/support/temp_user_folders.hpp"
#include "testing/support/test_owners.hpp"

namespace {

using ql::commands::CommandRow;
using ql::commands::Context;
using ql::commands::Reply;
using Outcome = std::expected<nlohmann::json, std::string>;
using nlohmann::json;

std::span<const CommandRow> production() {
  return ql::commands::command_table();
}
const CommandRow* row_of(std::string_view name) {
  return ql::commands::find_command(production(), name);
}

// settings_ and user_ are declared before owners_ because TestOwners needs both to outlive it and
// members are destroyed in reverse order. Moving owners_ above them would break that.
class Dispatcher : public ::testing::Test {
 protected:
  struct Call {
    // False when the name was declined. Such a call gets no reply, so its outcome must not be
    // waited for.
    bool handled = false;
    bool answered_before_return = false;
    std::shared_future<Outcome> outcome;
  };

  Call call(std::string name, json args = json::object(),
            std::span<const CommandRow> table = production(), bool bytes = false) {
    return call_on(owners_.context(), std::move(name), std::move(args), table, bytes);
  }

  Call call_on(const Context& context, std::string name, json args,
               std::span<const CommandRow> table, bool bytes = false) {
    // The reply may come from a task after this method has returned, so the closure shares
    // ownership of the promise and the counter instead of referring to locals.
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto answered = std::make_shared<std::atomic<int>>(0);
    Call c;
    c.outcome = promise->get_future().share();
    answers_.push_back(answered);
    c.handled = ql::app::dispatch_command(context,
                                          {std::move(name), std::move(args), bytes,
                                           [promise, answered](Outcome o) {
                                             // fetch_add returns the count before this answer: 0
                                             // for the first, which fills the promise, 1 for a
                                             // second, which is only counted. Setting the promise
                                             // twice would throw in whatever code called the
                                             // closure; the count lets TearDown report it instead.
                                             if (answered->fetch_add(1) == 0)
                                               promise->set_value(std::move(o));
                                           }},
                                          table);
    // A wait of zero seconds only polls. A quick asynchronous command may be ready here too, so a
    // false value can be relied on only where the body is held back.
    c.answered_before_return =
        c.outcome.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    return c;
  }

  // An answer that takes over 20 seconds marks the test as failed. If the closure is dropped
  // unanswered, the promise goes with it and get() throws a broken-promise error, so a lost answer
  // shows up as a failure and not as a hang.
  Outcome wait(const Call& c) {
    EXPECT_EQ(c.outcome.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return c.outcome.get();
  }

  // The owners are stopped before the counts are read, so that an answer given during the stop is
  // counted too. The check is "at most 1" because a declined name leaves its count at 0.
  void TearDown() override {
    owners_.stop();
    for (const auto& a : answers_) EXPECT_LE(a->load(), 1) << "a call was answered twice";
  }

  ql::core::ProcessState& state() { return owners_.owners.core.state(); }

  ql::testing::TempUserFolders user_{"ql-dispatch"};
  ql::testing::TempDir no_processes_{"ql-dispatch-proc"};
  const ql::config::Settings settings_ = ql::testing::offline_settings();
  ql::testing::TestOwners owners_{
      settings_, user_.folders, {.seams = {.proc_root = no_processes_.path()}}};
  std::vector<std::shared_ptr<std::atomic<int>>> answers_;
};

// ---- Reaching the bodies -----------------------------------------------------------------

// Every name reaches its body: a placeholder answers its own sentence; a built one answers
// something else. Arguments are filled from the table so that no argument check intervenes.
TEST_F(Dispatcher, EachOfTheCommandsReachesItsOwner) {
  // Goes by the table itself, so a new row is covered without a change here. A body may refuse the
  // filler values with an error of its own; that still counts as reached, since only the
  // placeholder sentence is looked for.
  for (const auto& spec : production()) {
    json args = json::object();
    for (const auto& a : spec.args) {
      switch (a.kind) {
        case ql::commands::ArgKind::string:
          args[std::string(a.key)] = "x";
          break;
        case ql::commands::ArgKind::boolean:
          args[std::string(a.key)] = true;
          break;
        case ql::commands::ArgKind::record:
          args[std::string(a.key)] = json::object();
          break;
        // Other kinds are left out of args, which an optional argument allows. A new required kind
        // needs a case here, or its commands would stop at argument reading.
        default:
          break;
      }
    }
    if (spec.name == "set_ui_locale") args["locale"] = "de";
    auto c = call(std::string(spec.name), args);
    ASSERT_TRUE(c.handled) << spec.name;
    if (spec.sync) {
      EXPECT_TRUE(c.answered_before_return) << spec.name;
    }
    const Outcome out = wait(c);
    const std::string placeholder = std::string(spec.name) + " is not available in this build.";
    const bool is_placeholder = !out && out.error() == placeholder;
    // Checks both directions: a row with has_body must not give the placeholder, and a row without
    // it must. For list_servers the placeholder would read "list_servers is not available in this
    // build."
    EXPECT_EQ(is_placeholder, !spec.has_body) << spec.name;
  }
}

TEST_F(Dispatcher, UnknownNamesAreDeclined) {
  // Names must match exactly: a changed case, a trailing space, a mere prefix and the empty name
  // are all turned down without a reply.
  for (const char* name :
       {"native_Login", "NATIVE_LOGIN", "native_login ", "native_log", "", "plugin:process|exit"}) {
    auto c = call(name, json::object());
    EXPECT_FALSE(c.handled) << name;
    EXPECT_FALSE(c.answered_before_return) << name;
  }
  EXPECT_EQ(ql::app::command_not_found("native_log"), "Command native_log not found");
}

// The contract shared with the web UI's tests: each case's answer or sentence, through the
// production table and bodies (a declined name gets the shell's text).
TEST_F(Dispatcher, AnswersEveryCaseOfTheSharedContract) {
  std::ifstream file(QL_COMMAND_CONTRACT);
  ASSERT_TRUE(file) << QL_COMMAND_CONTRACT;
  const json cases = json::parse(file).at("cases");
  ASSERT_GE(cases.size(), 20u);
  // The cases share one set of owners and run in file order, so what an earlier case changes is
  // still there for a later one.
  for (const json& c : cases) {
    const auto name = c.at("command").get<std::string>();
    SCOPED_TRACE(c.dump());
    auto called = call(name, c.at("args"), production(), c.value("bytes", false));
    // A declined call has no answer to wait for, so its outcome is built here and then compared
    // like the others.
    const Outcome out =
        called.handled ? wait(called) : Outcome(std::unexpected(ql::app::command_not_found(name)));
    if (c.contains("answer")) {
      ASSERT_TRUE(out.has_value()) << out.error();
      EXPECT_EQ(*out, c.at("answer"));
    } else {
      ASSERT_FALSE(out.has_value()) << out->dump();
      EXPECT_EQ(out.error(), c.at("error").get<std::string>());
    }
  }
}

// ---- Argument readers -------------------------------------------------------------------

struct ArgCase {
  const char* command;
  json args;
  const char* error;  // nullptr: accepted
};

class ArgumentReaders : public Dispatcher, public ::testing::WithParamInterface<ArgCase> {};

TEST_P(ArgumentReaders, GiveExactFailureTexts) {
  const ArgCase& c = GetParam();
  const CommandRow* row = row_of(c.command);
  ASSERT_NE(row, nullptr);
  // bind only reads the arguments and returns the call to make, so an accepted login case starts
  // no login.
  auto read = row->bind({c.args, false});
  if (c.error == nullptr) {
    EXPECT_TRUE(read.has_value()) << read.error();
  } else {
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), c.error);
    // Through the dispatcher the same text is the reply, and no work starts.
    EXPECT_EQ(wait(call(c.command, c.args)).error(), c.error);
  }
}

// nlohmann::json turns a braced list of pairs that each begin with a string into an object. with()
// and without() take it by value, so a case changes a copy and this one stays complete.
const json kLogin = {{"email", "a@b.c"}, {"password", "pw"}};
json with(json base, const char* key, json value) {
  base[key] = std::move(value);
  return base;
}
json without(json base, const char* key) {
  base.erase(key);
  return base;
}

// Null separates required from optional arguments: a null email is a type error, a null serverId
// is accepted. For limit the edge is 2^32: 4294967295 passes, 4294967296 and -1 are an invalid
// value, 4.5 and "4" an invalid type. The index in the test name keeps repeated commands apart,
// the first case being native_login_0; a case inserted in the middle therefore renames those after
// it.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ArgumentReaders,
    ::testing::Values(
        // string
        ArgCase{"native_login", kLogin, nullptr},
        ArgCase{"native_login", without(kLogin, "email"),
                "invalid args `email` for command `native_login`: command native_login missing "
                "required key email"},
        ArgCase{"native_login", with(kLogin, "email", nullptr),
                "invalid args `email` for command `native_login`: invalid type: null, expected a "
                "string"},
        ArgCase{"native_login", with(kLogin, "email", 5),
                "invalid args `email` for command `native_login`: invalid type: integer `5`, "
                "expected a string"},
        // the first failure wins; later arguments are not read
        ArgCase{"native_login", json{{"password", 1}},
                "invalid args `email` for command `native_login`: command native_login missing "
                "required key email"},
        // optional string
        ArgCase{"native_login", with(kLogin, "serverId", "s1"), nullptr},
        ArgCase{"native_login", with(kLogin, "serverId", nullptr), nullptr},
        ArgCase{"native_login", with(kLogin, "serverId", 5),
                "invalid args `serverId` for command `native_login`: invalid type: integer `5`, "
                "expected a string"},
        // boolean
        ArgCase{"acknowledge_local_server", json{{"serverId", "s"}, {"remember", false}}, nullptr},
        ArgCase{"acknowledge_local_server", json{{"serverId", "s"}},
                "invalid args `remember` for command `acknowledge_local_server`: command "
                "acknowledge_local_server missing required key remember"},
        ArgCase{"acknowledge_local_server", json{{"serverId", "s"}, {"remember", nullptr}},
                "invalid args `remember` for command `acknowledge_local_server`: invalid type: "
                "null, expected a boolean"},
        ArgCase{"acknowledge_local_server", json{{"serverId", "s"}, {"remember", "yes"}},
                "invalid args `remember` for command `acknowledge_local_server`: invalid type: "
                "string \"yes\", expected a boolean"},
        // optional boolean
        ArgCase{"pick_install_path", json{{"ownFolder", true}}, nullptr},
        ArgCase{"pick_install_path", json{{"ownFolder", nullptr}}, nullptr},
        ArgCase{"pick_install_path", json::object(), nullptr},
        ArgCase{"pick_install_path", json{{"ownFolder", 1}},
                "invalid args `ownFolder` for command `pick_install_path`: invalid type: integer "
                "`1`, expected a boolean"},
        // optional unsigned 32-bit integer
        ArgCase{"native_recent_sessions", json{{"accountId", "a"}, {"limit", 4}}, nullptr},
        ArgCase{"native_recent_sessions", json{{"accountId", "a"}, {"limit", 4294967295u}},
                nullptr},
        ArgCase{"native_recent_sessions", json{{"accountId", "a"}}, nullptr},
        ArgCase{"native_recent_sessions", json{{"accountId", "a"}, {"limit", nullptr}}, nullptr},
        ArgCase{"native_recent_sessions", json{{"accountId", "a"}, {"limit", -1}},
                "invalid args `limit` for command `native_recent_sessions`: invalid value: "
                "integer `-1`, expected u32"},
        ArgCase{"native_recent_sessions", json{{"accountId", "a"}, {"limit", 4294967296}},
                "invalid args `limit` for command `native_recent_sessions`: invalid value: "
                "integer `4294967296`, expected u32"},
        ArgCase{"native_recent_sessions", json{{"accountId", "a"}, {"limit", 4.5}},
                "invalid args `limit` for command `native_recent_sessions`: invalid type: "
                "floating point `4.5`, expected u32"},
        ArgCase{"native_recent_sessions", json{{"accountId", "a"}, {"limit", "4"}},
                "invalid args `limit` for command `native_recent_sessions`: invalid type: string "
                "\"4\", expected u32"},
        // record
        ArgCase{"realm_host_start", json{{"options", json::object()}}, nullptr},
        ArgCase{"realm_host_start", json::object(),
                "invalid args `options` for command `realm_host_start`: command realm_host_start "
                "missing required key options"},
        ArgCase{"add_server", json{{"server", nullptr}},
                "invalid args `server` for command `add_server`: invalid type: null, expected "
                "struct NewServer"},
        // A record may come as the array of its values; an empty one lacks the kind.
        ArgCase{"add_server", json{{"server", json::array()}},
                "invalid args `server` for command `add_server`: invalid length 0, expected "
                "struct NewServer with 4 elements"},
        ArgCase{"add_server", json{{"server", json::array({"local", "Home", "https://a.example"})}},
                nullptr},
        // optional record
        ArgCase{"native_register", with(kLogin, "consent", nullptr), nullptr},
        ArgCase{"native_register", kLogin, nullptr},
        ArgCase{"native_register", with(kLogin, "consent", true),
                "invalid args `consent` for command `native_register`: invalid type: boolean "
                "`true`, expected struct NativeConsentInput"},
        // extra keys are ignored
        ArgCase{"native_login", with(kLogin, "extra", json::array()), nullptr}),
    [](const auto& info) { return ql::testing::param_name(info.param.command, info.index); });

TEST_F(Dispatcher, ABytesPayloadFailsAtTheFirstArgument) {
  // The optional serverId is the first argument native_login reads. With an object, a missing
  // serverId is passed over and the error names email; a bytes payload has no keys at all, so even
  // the optional argument fails.
  auto c = call("native_login", json(), production(), /*bytes=*/true);
  EXPECT_EQ(wait(c).error(),
            "invalid args `serverId` for command `native_login`: command native_login expected a "
            "value for key serverId but the IPC call used a bytes payload");
}

// ---- Running ----------------------------------------------------------------------------

TEST_F(Dispatcher, SetUiLocaleRunsBeforeDispatchReturnsAndAlwaysAnswersNull) {
  // The locale is trimmed and lower-cased before it is stored: " DE " becomes "de".
  auto de = call("set_ui_locale", json{{"locale", " DE "}});
  EXPECT_TRUE(de.answered_before_return);
  EXPECT_EQ(wait(de).value(), nullptr);
  EXPECT_EQ(state().ui_locale.get(), "de");
  // An unknown locale is not reported: the answer is null again and the stored "de" stays. Only a
  // failure to read the argument, as in the last call, gives an error.
  auto bad = call("set_ui_locale", json{{"locale", "xx"}});
  EXPECT_EQ(wait(bad).value(), nullptr);
  EXPECT_EQ(state().ui_locale.get(), "de");
  EXPECT_EQ(wait(call("set_ui_locale")).error(),
            "invalid args `locale` for command `set_ui_locale`: command set_ui_locale missing "
            "required key locale");
}

TEST_F(Dispatcher, CancelLauncherHandoffClearsTheFlagWhetherOrNotItWasSet) {
  for (bool pending : {true, false}) {
    state().handoff_pending = pending;
    auto c = call("cancel_launcher_handoff");
    EXPECT_TRUE(c.answered_before_return);
    EXPECT_EQ(wait(c).value(), nullptr);
    EXPECT_FALSE(state().handoff_pending.load());
  }
}

// Bodies for the running tests, bound in place of the real ones (after the real argument
// reading) in a copy of the production table.
std::shared_future<void> g_release;

// Keeps its command in flight until the test releases it. g_release is global because the bodies
// are plain functions and cannot capture; a test must assign it before the call, since waiting on
// a shared_future without a state is undefined. The context comes by value so that the coroutine
// holds its own copy while suspended.
asio::awaitable<Reply> waits_for_release(Context context) {
  auto job = [] {
    g_release.wait();
    return json("done");
  };
  auto r = co_await context.core.tasks().blocking(std::move(job));
  if (!r) co_return ql::commands::job_lost();
  co_return *r;
}

// The job's exception does not come out of co_await; it arrives as a result that tests false,
// which becomes job_lost(). No sentence is given here, so the one that LostJobs expects has to
// follow from the command.
asio::awaitable<Reply> dies(Context context) {
  auto job = []() -> json { throw std::runtime_error("crash"); };
  auto r = co_await context.core.tasks().blocking(std::move(job));
  if (!r) co_return ql::commands::job_lost();
  co_return *r;
}

asio::awaitable<Reply> dies_in_account_step(Context context) {
  auto job = []() -> json { throw std::runtime_error("crash"); };
  auto r = co_await context.core.tasks().blocking(std::move(job));
  if (!r) co_return ql::commands::job_lost("The account session task stopped unexpectedly.");
  co_return *r;
}

std::span<const CommandRow> test_bodies() {
  // Built once and kept until the program ends, so the returned span stays valid for tasks that
  // outlast the call.
  static const std::vector<CommandRow> rows = [] {
    std::vector<CommandRow> copy(production().begin(), production().end());
    for (CommandRow& row : copy) {
      auto* body = row.name == "list_servers"    ? waits_for_release
                   : row.name == "secure_launch" ? dies_in_account_step
                                                 : dies;
      row.has_body = true;
      // The capture copies the row's old bind before the assignment replaces it, so read is the
      // real argument reader and not this lambda calling itself.
      row.bind = [read = row.bind, body](const ql::commands::Payload& payload)
          -> std::expected<ql::commands::BoundCall, std::string> {
        auto bound = read(payload);
        if (!bound) return bound;
        return ql::commands::BoundCall{.sync = nullptr, .async = body};
      };
    }
    return copy;
  }();
  return rows;
}

TEST_F(Dispatcher, AnAsynchronousCommandRunsAsATaskAndAnswersOnce) {
  std::promise<void> release;
  // Must come before the call, because the job reads g_release when it runs. While the release is
  // held back no answer can be ready, so the check on answered_before_return does not depend on
  // timing.
  g_release = release.get_future().share();
  auto c = call("list_servers", json::object(), test_bodies());
  EXPECT_TRUE(c.handled);
  EXPECT_FALSE(c.answered_before_return);
  release.set_value();
  EXPECT_EQ(wait(c).value(), "done");
}

TEST_F(Dispatcher, TwoCallsOfOneCommandInFlightGetOneReplyEach) {
  std::promise<void> release;
  g_release = release.get_future().share();
  // Neither call can finish before set_value, so both are open at the same time; a shared_future
  // lets both jobs wait for the one release.
  auto first = call("list_servers", json::object(), test_bodies());
  auto second = call("list_servers", json::object(), test_bodies());
  release.set_value();
  EXPECT_EQ(wait(first).value(), "done");
  EXPECT_EQ(wait(second).value(), "done");
}

struct LostCase {
  const char* command;
  json args;
  const char* sentence;
};
class LostJobs : public Dispatcher, public ::testing::WithParamInterface<LostCase> {};

TEST_P(LostJobs, ATaskWhoseBlockingJobDiesAnswersItsFamilysSentence) {
  const auto& c = GetParam();
  // The real argument reading still runs first, so a case's args must suit its command, or the
  // error would be about them.
  EXPECT_EQ(wait(call(c.command, c.args, test_bodies())).error(), c.sentence);
}

// Empty braces as args give a null json, not an empty object; those commands must get through
// argument reading with it before their job can die.
INSTANTIATE_TEST_SUITE_P(
    Families, LostJobs,
    ::testing::Values(
        LostCase{"realm_host_kick",
                 {{"accountId", "a"}},
                 "The realm host request stopped unexpectedly."},
        LostCase{"realm_host_join_requests", {}, "The request list stopped unexpectedly."},
        LostCase{"native_logout", {}, "The launcher authentication task stopped unexpectedly."},
        LostCase{"prepare_launcher_handoff",
                 {},
                 "The launcher authentication task stopped unexpectedly."},
        LostCase{"native_launcher_notices",
                 {},
                 "The launcher authentication task stopped unexpectedly."},
        LostCase{"realm_lookup", {{"serverId", "s"}}, "The server list task stopped unexpectedly."},
        LostCase{"get_install_status", {}, "The installation check stopped unexpectedly."},
        LostCase{"native_recent_sessions",
                 {{"accountId", "a"}},
                 "The session history task stopped unexpectedly."},
        LostCase{"native_upload_last_session", {}, "The upload task stopped unexpectedly."},
        LostCase{"is_game_running", {}, "The game status check stopped unexpectedly."},
        LostCase{"secure_launch",
                 {{"expectedChannel", "live"}},
                 "The account session task stopped unexpectedly."},
        LostCase{"check_runtime_update",
                 {{"channel", "live"}},
                 "The account session task stopped unexpectedly."}),
    [](const auto& info) { return ql::testing::param_name(info.param.command, info.index); });

TEST_F(Dispatcher, ATaskThatNeverRunsStillAnswersOnce) {
  // A separate set of owners, so that the shutdown leaves the fixture's own untouched.
  auto stopped = std::make_unique<ql::testing::TestOwners>(settings_, user_.folders);
  stopped->owners.core.tasks().shutdown();
  // The tasks are already shut down, so the body never starts and cannot report the loss itself.
  // The sentence has to come from the dropping of the task, and it is still the one that belongs
  // to the command.
  auto c = call_on(stopped->context(), "get_install_status", json::object(), test_bodies());
  stopped.reset();  // the queued task is dropped with its runtime
  EXPECT_EQ(wait(c).error(), "The installation check stopped unexpectedly.");
}

}  // namespace
