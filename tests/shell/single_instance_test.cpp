#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "shell/single_instance.hpp"
#include "testing/fake_shell/scoped_env.hpp"
#include "testing/support/temp_dir.hpp"

namespace {

using ql::shell::acquire_single_instance;
using ql::shell::HandedOver;
using ql::shell::InstanceListener;
using ql::shell::InstanceMessage;

std::unique_ptr<InstanceListener> become_first(const std::filesystem::path& folder) {
  auto first = acquire_single_instance(folder, {{"launcher"}, "/"});
  EXPECT_TRUE(first.has_value()) << (first ? "" : first.error());
  if (!first || !std::holds_alternative<std::unique_ptr<InstanceListener>>(*first)) return nullptr;
  return std::move(std::get<std::unique_ptr<InstanceListener>>(*first));
}

// A second start in its own process: exits 0 when it handed its message over.
pid_t second_start(const std::filesystem::path& folder, const InstanceMessage& message) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    auto r = acquire_single_instance(folder, message);
    std::_Exit(r && std::holds_alternative<HandedOver>(*r) ? 0 : 3);
  }
  return pid;
}

// What the listener's reader delivered, in order.
class Inbox {
 public:
  void start(InstanceListener& listener) {
    listener.start([this](InstanceMessage m) {
      std::lock_guard lock(mutex_);
      messages_.push_back(std::move(m));
      cv_.notify_all();
    });
  }
  // The next message; none when nothing came within the generous guard.
  std::optional<InstanceMessage> next(std::chrono::milliseconds guard = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, guard, [&] { return taken_ < messages_.size(); })) return std::nullopt;
    return messages_[taken_++];
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return messages_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<InstanceMessage> messages_;
  std::size_t taken_ = 0;
};

// A local connection to the listener's socket that sends what the test says.
int connect_to(const std::filesystem::path& folder) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, (folder / "instance.sock").c_str());
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return fd;
}

int exit_code(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class SingleInstance : public ::testing::Test {
 protected:
  ql::testing::TempDir dir_{"ql-instance"};
  std::filesystem::path folder_ = [this] {
    auto f = dir_.path() / "private";
    std::filesystem::create_directory(f);
    std::filesystem::permissions(f, std::filesystem::perms::owner_all);
    return f;
  }();
};

TEST_F(SingleInstance, ASecondStartHandsItsArgumentsOverAndEnds) {
  auto listener = become_first(folder_);
  ASSERT_TRUE(listener);
  const InstanceMessage sent{
      {"/opt/launcher", "velmora://auth/complete?code=x", "word", "C:\\Games\\a b.exe", ""},
      "/home/player"};
  Inbox inbox;
  inbox.start(*listener);
  const pid_t pid = second_start(folder_, sent);
  const auto received = inbox.next();
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(received->args, sent.args);
  EXPECT_EQ(received->cwd, sent.cwd);
  EXPECT_EQ(exit_code(pid), 0);
}

TEST_F(SingleInstance, AStaleSocketOfAnEndedLauncherIsTakenOver) {
  {
    auto listener = become_first(folder_);
    ASSERT_TRUE(listener);
  }
  // A launcher that died left its socket file behind.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const auto path = (folder_ / "instance.sock").string();
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  auto listener = become_first(folder_);
  ASSERT_TRUE(listener);
  Inbox inbox;
  inbox.start(*listener);
  const pid_t pid = second_start(folder_, {{"launcher"}, "/"});
  EXPECT_TRUE(inbox.next().has_value());
  EXPECT_EQ(exit_code(pid), 0);
}

TEST_F(SingleInstance, MalformedMessagesAreDroppedAndTheListenerGoesOn) {
  auto listener = become_first(folder_);
  ASSERT_TRUE(listener);
  Inbox inbox;
  inbox.start(*listener);
  for (const std::string& junk :
       {std::string("not json\n"), std::string("{\"args\": [1, 2], \"cwd\": \"/\"}\n"),
        std::string("{\"args\": [\"a\"]}\n"), std::string("{\"args\": [], \"cwd\": \"/\"}"),
        std::string("")}) {
    const int fd = connect_to(folder_);
    if (!junk.empty()) {
      ASSERT_EQ(::write(fd, junk.data(), junk.size()), ssize_t(junk.size()));
    }
    ::shutdown(fd, SHUT_WR);
    char ack = 0;
    EXPECT_EQ(::read(fd, &ack, 1), 0) << junk;  // closed without an acknowledgement
    ::close(fd);
  }
  const pid_t pid = second_start(folder_, {{"launcher", "velmora://link/done"}, "/"});
  const auto received = inbox.next();
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(received->args[1], "velmora://link/done");
  EXPECT_EQ(exit_code(pid), 0);
  EXPECT_EQ(inbox.count(), 1u);  // none of the malformed ones was delivered
}

// Peers that say nothing, drip one byte at a time or send too much are read beside the others:
// a real hand-over while they are connected still goes through.
TEST_F(SingleInstance, SilentSlowAndOversizedPeersDoNotHoldUpAHandOver) {
  auto listener = become_first(folder_);
  ASSERT_TRUE(listener);
  Inbox inbox;
  inbox.start(*listener);
  std::vector<int> silent;
  for (int i = 0; i < 3; ++i) silent.push_back(connect_to(folder_));
  const int drip = connect_to(folder_);
  std::atomic<bool> dripping = true;
  std::thread dripper([&] {
    while (dripping) {
      (void)::send(drip, "{", 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  const int flood = connect_to(folder_);
  const std::string big(ql::shell::kMaxInstanceMessage + 10, 'x');
  std::thread flooder([&] { (void)::send(flood, big.data(), big.size(), MSG_NOSIGNAL); });

  const pid_t pid = second_start(folder_, {{"launcher", "velmora://while/busy"}, "/"});
  const auto received = inbox.next();
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(received->args[1], "velmora://while/busy");
  EXPECT_EQ(exit_code(pid), 0);
  // The oversized peer was dropped, not acknowledged.
  flooder.join();
  char ack = 0;
  EXPECT_LE(::read(flood, &ack, 1), 0);
  dripping = false;
  dripper.join();
  for (int fd : silent) ::close(fd);
  ::close(drip);
  ::close(flood);
  EXPECT_EQ(inbox.count(), 1u);
}

// A first instance that exists but does not take the message: the second start fails with a
// sentence instead of becoming a second launcher.
TEST_F(SingleInstance, AHandOverThatIsNotTakenFailsWithASentence) {
  auto listener = become_first(folder_);
  ASSERT_TRUE(listener);
  // The listener's reader never runs (a stopped launcher): the connection waits in the backlog.
  auto stopped = acquire_single_instance(folder_, {{"launcher", "velmora://x"}, "/"});
  ASSERT_FALSE(stopped.has_value());
  EXPECT_NE(stopped.error().find("did not take the arguments"), std::string::npos)
      << stopped.error();

  Inbox inbox;
  inbox.start(*listener);
  // The launcher read the message once it went on; the start that gave up has ended anyway.
  const auto late = inbox.next();
  ASSERT_TRUE(late.has_value());
  EXPECT_EQ(late->args[1], "velmora://x");
  auto too_large = acquire_single_instance(
      folder_, {{"launcher", std::string(ql::shell::kMaxInstanceMessage, 'a')}, "/"});
  ASSERT_FALSE(too_large.has_value());
  EXPECT_NE(too_large.error().find("too large to hand over"), std::string::npos)
      << too_large.error();
  EXPECT_EQ(inbox.count(), 1u);
}

TEST(InstanceFolder, IsAPrivateFolderUnderTheRuntimeDirectory) {
  ql::testing::TempDir runtime("ql-runtime");
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  const auto folder = ql::shell::instance_folder();
  ASSERT_TRUE(folder.has_value()) << folder.error();
  EXPECT_EQ(*folder, runtime.path() / "games.velmora.launcher");
  struct stat st {};
  ASSERT_EQ(::lstat(folder->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A folder that others can enter is refused, as is a link in its place.
  ::chmod(folder->c_str(), 0755);
  EXPECT_FALSE(ql::shell::instance_folder().has_value());
  std::filesystem::remove(*folder);
  std::filesystem::create_directory_symlink(runtime.path(), *folder);
  EXPECT_FALSE(ql::shell::instance_folder().has_value());
}

TEST(InstanceFolder, ARuntimeDirectoryTooDeepForTheSocketFallsBackToTheTemporaryFolder) {
  // A runtime directory inside a checkout at a path of 120 characters (a sandbox's): the
  // socket's path below it would not fit a Unix domain socket's address.
  ql::testing::TempDir root("ql-runtime-deep");
  const std::string clone =
      root.path().string() + "/" + std::string(119 - root.path().string().size(), 'c');
  ASSERT_EQ(clone.size(), 120u);
  const std::filesystem::path runtime =
      std::filesystem::path(clone) / "build/sandbox-state/home/runtime";
  std::filesystem::create_directories(runtime);
  ql::testing::TempDir temporary("ql-tmp");
  // The sandbox's home, and so its cache folder, lies as deep.
  ql::testing::ScopedEnv deep_cache(
      "XDG_CACHE_HOME",
      (std::filesystem::path(clone) / "build/sandbox-state/home/.cache").string());
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  ::setenv("TMPDIR", temporary.path().c_str(), 1);
  const auto folder = ql::shell::instance_folder();
  ::unsetenv("TMPDIR");
  ASSERT_TRUE(folder.has_value()) << folder.error();
  EXPECT_EQ(*folder, temporary.path() / ("games.velmora.launcher-" + std::to_string(::getuid())));
  struct stat st {};
  ASSERT_EQ(::lstat(folder->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The launcher starts there, and a second start hands over to it.
  auto listener = become_first(*folder);
  ASSERT_TRUE(listener);
  Inbox inbox;
  inbox.start(*listener);
  const pid_t pid = second_start(*folder, {{"launcher", "velmora://auth/complete?code=x"}, "/"});
  ASSERT_TRUE(inbox.next().has_value());
  EXPECT_EQ(exit_code(pid), 0);
}

// Without XDG_RUNTIME_DIR the folder is the user's own, so another user who made a folder of
// that name in the shared temporary folder first cannot keep the launcher from starting.
TEST(InstanceFolder, WithoutARuntimeDirectoryIsAPrivateFolderOfThisUser) {
  ql::testing::TempDir home("ql-instance-home");
  ql::testing::ScopedEnv no_runtime("XDG_RUNTIME_DIR", std::nullopt);
  ql::testing::ScopedEnv no_cache("XDG_CACHE_HOME", std::nullopt);
  ql::testing::ScopedEnv own_home("HOME", home.path());
  const std::filesystem::path squatted =
      "/tmp/games.velmora.launcher-" + std::to_string(::getuid());
  const bool made_squat = ::mkdir(squatted.c_str(), 0777) == 0;
  if (made_squat && ::getuid() == 0) (void)::chown(squatted.c_str(), 65534, 65534);
  const auto folder = ql::shell::instance_folder();
  if (made_squat) ::rmdir(squatted.c_str());
  ASSERT_TRUE(folder.has_value()) << folder.error();
  EXPECT_EQ(*folder, home.path() / ".cache" / "games.velmora.launcher");
  struct stat st {};
  ASSERT_EQ(::lstat(folder->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::getuid());

  ql::testing::TempDir cache("ql-instance-cache");
  ql::testing::ScopedEnv own_cache("XDG_CACHE_HOME", cache.path());
  EXPECT_EQ(ql::shell::instance_folder().value_or(""), cache.path() / "games.velmora.launcher");
}

}  // namespace
