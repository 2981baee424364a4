/*
 * Checks what the running launcher does when it is started a second time: window "main" is
 * focused, or rebuilt if it is gone, and the arguments that are URLs reach the deep-link inbox in
 * their order. The fixture joins real launcher owners to a shell that only counts its calls, and
 * each test hands a fresh App to on_second_instance. A rebuild may outlast that call, so tests
 * wait for it before they read the results. One test forks a real second process and passes its
 * message on, and a table pins down which texts count as absolute URLs.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "app/lifecycle.hpp"
#include "app/second_instance.hpp"
#include "auth/deep_links.hpp"
#include "shell/single_instance.hpp"
#include "testing/support/temp_dir.hpp"
#include "testing/support/temp_user_folders.hpp"
#include "testing/support/test_owners.hpp"

#include <sys/wait.h>
#include <unistd.h>

namespace {

// A shell with or without window "main" that counts what it was asked to do.
class CountingShell : public ql::shell::Shell {
 public:
  // Atomic because a window rebuild may still be calling the shell while the test reads these.
  std::atomic<bool> window = true;
  std::atomic<int> focused = 0;
  std::atomic<int> created = 0;
  void emit(std::string_view, const nlohmann::json&) override {}
  bool has_window(std::string_view label) override { return window && label == "main"; }
  std::expected<void, std::string> focus_window(std::string_view) override {
    ++focused;
    return std::unexpected("focus refused");  // a failure is ignored
  }
  std::expected<void, std::string> create_window(std::string_view) override {
    ++created;
    // From here on has_window("main") answers true, as it would after a real rebuild.
    window = true;
    return {};
  }
  void request_exit(int) override {}
  // Runs the task at once on the calling thread, so no event loop is needed.
  void post_to_event_loop(std::function<void()> task) override { task(); }
  std::expected<void, std::string> open(std::string_view) override { return {}; }
  std::optional<std::filesystem::path> pick_folder(std::string_view) override { return {}; }
};

class SecondStart : public ::testing::Test {
 protected:
  // The App only points at the fixture's shell and threads, so work started through it must end
  // before the fixture does.
  ql::app::App app() {
    // No neighbouring interfaces: the rebuild's first attempt succeeds, so it never asks one.
    return {.context = owners_.context(), .shell = &shell_, .hooks = hooks_, .threads = threads_};
  }
  // Waits for a window rebuild that the second start began.
  void wait_for_rebuild() {
    // Bounded at 1000 rounds of 10 ms, about 10 s, so a stuck rebuild fails the test instead of
    // hanging it.
    for (int i = 0; i < 1000 && threads_.window_rebuild_running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(threads_.window_rebuild_running());
  }
  // The destructor body runs before the members are destroyed, so a late rebuild still finds
  // shell_ and owners_ alive. The assertion sits in a helper because ASSERT macros can't be used
  // directly in a destructor.
  ~SecondStart() override { wait_for_rebuild(); }
  // Declaration order matters from here: owners_ is built from settings_ and the user folders, and
  // deep_links_ refers into owners_.
  ql::testing::TempUserFolders user_{"ql-second-start"};
  const ql::config::Settings settings_ = ql::testing::offline_settings();
  ql::testing::TestOwners owners_{settings_, user_.folders};
  ql::auth::DeepLinkInbox& deep_links_ = owners_.owners.accounts.deep_links();
  const ql::app::Hooks hooks_{};
  CountingShell shell_;
  ql::app::LifecycleThreads threads_;
};

TEST_F(SecondStart, FocusesMainAndHandsOnEachUrlInOrder) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> links;
  };
  // The Windows path counts as a URL because "C" is a valid one-letter scheme; "word", "--flag"
  // and the empty argument are dropped.
  const Case cases[] = {
      {{"/opt/launcher"}, {}},
      {{"/opt/launcher", "velmora://auth/complete?code=x"}, {"velmora://auth/complete?code=x"}},
      {{"/opt/launcher", "velmora://link/done", "word", "https://velmora.example/a"},
       {"velmora://link/done", "https://velmora.example/a"}},
      {{"/opt/launcher", "C:\\Games\\Quellmark.exe", "--flag", ""}, {"C:\\Games\\Quellmark.exe"}},
  };
  for (const Case& c : cases) {
    // One fixture serves all the rows, so links and focus count must be reset for each.
    deep_links_.received.lock()->clear();
    shell_.focused = 0;
    ql::app::on_second_instance(app(), c.args, "/home/player");
    EXPECT_EQ(shell_.focused, 1);
    EXPECT_EQ(ql::auth::received_deep_links(deep_links_), c.links);
  }
}

TEST_F(SecondStart, WithoutWindowMainTheWindowIsRebuiltInsteadOfFocused) {
  shell_.window = false;
  ql::app::on_second_instance(app(), {"/opt/launcher", "velmora://auth/error"}, "/");
  wait_for_rebuild();
  EXPECT_EQ(shell_.focused, 0);
  EXPECT_EQ(shell_.created, 1);
  EXPECT_EQ(ql::auth::received_deep_links(deep_links_),
            std::vector<std::string>{"velmora://auth/error"});
}

// The whole hand-over: a second process with a deep link ends with 0, and the running side's
// deep-link handler receives exactly that URL once.
TEST_F(SecondStart, ASecondProcessDeliversItsDeepLinkExactlyOnce) {
  ql::testing::TempDir dir("ql-second-start");
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
  // Taken before the fork, so that the child finds a running instance and hands its arguments over
  // instead of becoming the first one.
  auto first = ql::shell::acquire_single_instance(dir.path(), {{"launcher"}, "/"});
  ASSERT_TRUE(first.has_value());
  auto& listener = std::get<std::unique_ptr<ql::shell::InstanceListener>>(*first);

  const pid_t pid = ::fork();
  if (pid == 0) {
    auto r = ql::shell::acquire_single_instance(
        dir.path(), {{"/opt/launcher", "velmora://auth/complete?code=x"}, "/home/player"});
    // _Exit skips destructors and exit handlers, so the child doesn't tear down its copies of the
    // parent's fixture and temporary folder. Any result but a hand-over ends with 3.
    std::_Exit(r && std::holds_alternative<ql::shell::HandedOver>(*r) ? 0 : 3);
  }
  // A promise can be set only once, so a second delivery would make set_value throw.
  std::promise<ql::shell::InstanceMessage> delivered;
  listener->start(
      [&delivered](ql::shell::InstanceMessage m) { delivered.set_value(std::move(m)); });
  auto received = delivered.get_future();
  ASSERT_EQ(received.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  const auto message = received.get();
  ql::app::on_second_instance(app(), message.args, message.cwd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // WEXITSTATUS means something only after a normal exit, hence WIFEXITED first; a child killed by
  // a signal fails here.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ql::auth::received_deep_links(deep_links_),
            std::vector<std::string>{"velmora://auth/complete?code=x"});
  EXPECT_EQ(shell_.focused, 1);
}

TEST(AbsoluteUrl, SchemeThenColonAndHostsForWebSchemes) {
  struct Case {
    const char* text;
    bool url;
  };
  for (const Case c : {Case{"velmora://auth/complete?code=x", true},
                       {"velmora:x", true},
                       {"mailto:a@b.example", true},
                       {"C:\\Games\\x.exe", true},
                       {"a+b-c.d:rest", true},
                       {"https://host.example/path", true},
                       {"https:host.example", true},
                       {"word", false},
                       {"", false},
                       {":nothing", false},
                       {"1abc:x", false},
                       {"ve lmora:x", false},
                       {"https://", false},
                       {"http:///", false},
                       {"--flag=x:y", false}}) {
    EXPECT_EQ(ql::app::parses_as_absolute_url(c.text), c.url) << c.text;
  }
}

}  // namespace
