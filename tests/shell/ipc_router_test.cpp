/*
 * Drives the IPC router with the real dispatcher behind it and checks what each call is answered.
 * A name goes either to the dispatcher or, as "plugin:window|minimize", to an operation registered
 * in the fixture, after the access table has judged name, window and origin. call() turns the
 * responder's answer into a return value, and plugin_args_ shows whether the minimize operation
 * ran and with what.
 */
#include <gtest/gtest.h>

#include <future>

#include "app/dispatcher.hpp"
#include "config/ui_access.hpp"
#include "core/echo_prefix.hpp"
#include "core/json_args.hpp"
#include "shell/ipc_router.hpp"
#include "testing/support/temp_user_folders.hpp"
#include "testing/support/test_owners.hpp"

namespace {

using nlohmann::json;
using ql::shell::Outcome;

// The router in front of the real command dispatcher.
class Router : public ::testing::Test {
 protected:
  Router() {
    // Keeps its arguments, so a test can tell a call that reached the operation from one refused
    // earlier.
    router_.add_operation("window", "minimize",
                          [this](const ql::shell::PluginCall& call, ql::shell::Responder r) {
                            plugin_args_ = call.args;
                            r(json("minimized"));
                          });
    // An operation that reads its arguments carelessly, and one that answers twice.
    router_.add_operation("window", "is_maximized",
                          [](const ql::shell::PluginCall& call, ql::shell::Responder) {
                            (void)call.args.at("label").get<std::string>();
                          });
    // The second answer must be dropped by the router; the last test counts the answers to prove
    // it.
    router_.add_operation("window", "is_minimized",
                          [](const ql::shell::PluginCall&, ql::shell::Responder r) {
                            r(json(true));
                            r(json(false));
                          });
  }

  // Waits on a promise because the answer may come from another thread. The promise takes one
  // value, so tests that count answers call handle() directly.
  Outcome call(const std::string& name, json args = json::object(),
               ql::config::CallOrigin origin = {}, std::string_view window = "main") {
    std::promise<Outcome> promise;
    auto future = promise.get_future();
    router_.handle(name, std::move(args), false, window, origin,
                   [&promise](Outcome o) { promise.set_value(std::move(o)); });
    EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return future.get();
  }

  // Members are built in this order: owners_ needs settings_ and the folders, state_ refers into
  // owners_, and router_ uses table_ and dispatches with the context of owners_.
  ql::testing::TempUserFolders user_{"ql-router"};
  const ql::config::Settings settings_ = ql::testing::offline_settings();
  ql::testing::TestOwners owners_{settings_, user_.folders};
  ql::core::ProcessState& state_ = owners_.owners.core.state();
  ql::config::UiAccessTable table_ = ql::config::build_ui_access_table();
  ql::shell::IpcRouter router_{
      table_, [this](std::string name, json args, bool bytes, ql::shell::Responder respond) {
        return ql::app::dispatch_command(
            owners_.context(), {std::move(name), std::move(args), bytes, std::move(respond)});
      }};
  // Null until minimize runs.
  json plugin_args_;
};

TEST_F(Router, ApplicationCommandsReachTheDispatcher) {
  // A command without a result answers with JSON null, which still counts as success.
  EXPECT_EQ(call("set_ui_locale", {{"locale", "de"}}), Outcome(json(nullptr)));
  EXPECT_EQ(state_.ui_locale.get(), "de");
  // rfind with position 0 tests for a prefix, so the rest of the message is left open.
  EXPECT_EQ(call("set_ui_locale", json::object()).error().rfind("invalid args `locale`", 0), 0u);
}

TEST_F(Router, UnknownNamesAndRefusalsAnswerWithTheShellsTexts) {
  EXPECT_EQ(call("no_such_command"), Outcome(std::unexpected("Command no_such_command not found")));
  EXPECT_EQ(call("plugin:window|set_title", {{"title", "x"}}),
            Outcome(std::unexpected("Command plugin:window|set_title not allowed by ACL")));
  // Granted but handled by no one: the operation's name only.
  EXPECT_EQ(call("plugin:menu|new"), Outcome(std::unexpected("Command new not found")));
  // Another window, or a page from another origin, gets nothing.
  EXPECT_EQ(call("plugin:window|minimize", {}, {}, "other"),
            Outcome(std::unexpected("Command plugin:window|minimize not allowed by ACL")));
  EXPECT_EQ(call("set_ui_locale", {{"locale", "en"}}, {false, "https://evil.example/"}),
            Outcome(std::unexpected("Command set_ui_locale not allowed by ACL")));
  // Still null, so neither minimize call got through; had one run, it would have left an object
  // here.
  EXPECT_TRUE(plugin_args_.is_null());
}

// A caller's huge name or value comes back as a short prefix, never whole.
TEST_F(Router, EchoedNamesAndValuesAreCutToAShortPrefix) {
  const std::string huge_name = "native_" + std::string(20 * 1024 * 1024, 'x');
  // The cut is at 64 bytes: "native_" and 57 x's, then an ellipsis.
  const std::string prefix = huge_name.substr(0, 64) + "\u2026";
  for (const std::string& name : {huge_name, "plugin:window|" + huge_name}) {
    const Outcome answer = call(name);
    ASSERT_FALSE(answer.has_value());
    // Room for the fixed text around the prefix: 8 + 64 + 3 + 19 = 94 bytes for the longer
    // refusal.
    EXPECT_LT(answer.error().size(), 200u);
  }
  EXPECT_EQ(call(huge_name), Outcome(std::unexpected("Command " + prefix + " not found")));
  // The cut counts from the start of the full name, so "plugin:window|native_" uses 21 of the 64
  // bytes and 43 x's remain.
  const std::string plugin_name = "plugin:window|" + huge_name;
  EXPECT_EQ(call(plugin_name), Outcome(std::unexpected("Command " + plugin_name.substr(0, 64) +
                                                       "\u2026 not allowed by ACL")));
  EXPECT_EQ(ql::app::command_not_found(huge_name), "Command " + prefix + " not found");
  // A two-byte character that would straddle the cut is left out whole.
  const std::string accented = std::string(63, 'a') + "\u00e9tail";
  // The accented letter takes bytes 64 and 65, so 63 bytes are kept; cutting at 64 would leave
  // invalid UTF-8.
  EXPECT_EQ(ql::core::echo_prefix(accented), std::string(63, 'a') + "\u2026");
  EXPECT_EQ(ql::core::echo_prefix("short"), "short");
  // The 64 bytes count the value itself; the quotes are put around the shortened text.
  EXPECT_EQ(ql::core::describe_json_value(json(std::string(1 << 20, 'q'))),
            "string \"" + std::string(64, 'q') + "\u2026\"");
}

TEST_F(Router, GrantedOperationsReachTheirPluginWithTheirArguments) {
  EXPECT_EQ(call("plugin:window|minimize", {{"label", "main"}}), Outcome(json("minimized")));
  EXPECT_EQ(plugin_args_, (json{{"label", "main"}}));
  // Arguments that are not an object reach the operation as an empty object, so it can look up
  // keys without checking the type first.
  EXPECT_EQ(call("plugin:window|minimize", json("not an object")), Outcome(json("minimized")));
  EXPECT_EQ(plugin_args_, json::object());
}

// Every call is answered exactly once, whatever its operation does.
TEST_F(Router, AFailingOperationAnswersOnceAndItsExceptionStopsHere) {
  int answers = 0;
  Outcome last;
  auto count = [&](Outcome o) {
    ++answers;
    last = std::move(o);
  };
  // Two ways to throw in is_maximized: without "label" at() fails, and with the number 5 the
  // conversion to a string fails.
  for (const json& args : {json::object(), json{{"label", 5}}}) {
    answers = 0;
    EXPECT_NO_THROW(router_.handle("plugin:window|is_maximized", args, false, "main", {}, count));
    EXPECT_EQ(answers, 1) << args;
    ASSERT_FALSE(last.has_value());
    EXPECT_EQ(last.error().rfind("Command is_maximized failed: ", 0), 0u) << last.error();
  }
  // The counter is shared with the loop above, so it starts again from zero.
  answers = 0;
  router_.handle("plugin:window|is_minimized", json::object(), false, "main", {}, count);
  EXPECT_EQ(answers, 1);
  // The first answer, true, is the one that stands; the later false never reaches the caller.
  EXPECT_EQ(last, Outcome(json(true)));
}

}  // namespace
