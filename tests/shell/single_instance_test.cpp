#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "shell/single_instance.hpp"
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

std::optional<InstanceMessage> accept_within(InstanceListener& listener, int ms = 10000) {
  pollfd p{listener.fd(), POLLIN, 0};
  if (::poll(&p, 1, ms) != 1) return std::nullopt;
  return listener.accept_one();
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
  const pid_t pid = second_start(folder_, sent);
  const auto received = accept_within(*listener);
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
  const pid_t pid = second_start(folder_, {{"launcher"}, "/"});
  EXPECT_TRUE(accept_within(*listener).has_value());
  EXPECT_EQ(exit_code(pid), 0);
}

TEST_F(SingleInstance, MalformedMessagesAreDroppedAndTheListenerGoesOn) {
  auto listener = become_first(folder_);
  ASSERT_TRUE(listener);
  for (const std::string& junk :
       {std::string("not json\n"), std::string("{\"args\": [1, 2], \"cwd\": \"/\"}\n"),
        std::string("{\"args\": [\"a\"]}\n"), std::string("")}) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, (folder_ / "instance.sock").c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    if (!junk.empty()) {
      ASSERT_EQ(::write(fd, junk.data(), junk.size()), ssize_t(junk.size()));
    }
    ::shutdown(fd, SHUT_WR);
    EXPECT_FALSE(accept_within(*listener).has_value()) << junk;
    ::close(fd);
  }
  const pid_t pid = second_start(folder_, {{"launcher", "velmora://link/done"}, "/"});
  const auto received = accept_within(*listener);
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(received->args[1], "velmora://link/done");
  EXPECT_EQ(exit_code(pid), 0);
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

}  // namespace
