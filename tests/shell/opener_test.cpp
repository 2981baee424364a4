#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "shell/opener.hpp"
#include "testing/support/other_user.hpp"
#include "testing/support/temp_dir.hpp"

namespace {

// A real program stands in for xdg-open: it writes each of its arguments on a line.
class Opener : public ::testing::Test {
 protected:
  Opener() {
    const auto script = dir_.path() / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > "
                          << record_ << ".part\nmv " << record_ << ".part " << record_ << "\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    old_path_ = std::getenv("PATH");
    ::setenv("PATH", (dir_.path().string() + ":" + old_path_).c_str(), 1);
  }
  ~Opener() override { ::setenv("PATH", old_path_.c_str(), 1); }

  std::string recorded() {
    for (int i = 0; i < 500 && !std::filesystem::exists(record_); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(record_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  ql::testing::TempDir dir_{"ql-opener"};
  std::filesystem::path record_ = dir_.path() / "args.txt";
  std::string old_path_;
};

TEST_F(Opener, PassesTheTargetAsOneArgumentWithoutAShell) {
  const std::string url = "https://velmora.example/a b;touch pwned&x=$(id)`id`";
  ASSERT_TRUE(ql::shell::open_in_system(url).has_value());
  EXPECT_EQ(recorded(), url + "\n");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "pwned"));
}

// A sign-in URL never goes onto a command line (every local user can read those): the opener
// gets the path of a page only this user can read, which forwards the browser to the URL.
TEST_F(Opener, APrivateUrlTravelsInAPageOnlyThisUserCanRead) {
  ql::testing::TempDir folder("ql-private-open");
  std::filesystem::permissions(folder.path(), std::filesystem::perms::owner_all);
  const std::string url = "https://accounts.google.com/o?state=SECRET-STATE&x=\"<a>'";
  ASSERT_TRUE(ql::shell::open_url_privately(url, folder.path()).has_value());
  const std::string argument = recorded();
  EXPECT_EQ(argument.find("SECRET-STATE"), std::string::npos) << argument;
  const std::filesystem::path page = argument.substr(0, argument.size() - 1);
  EXPECT_EQ(page.parent_path(), folder.path());
  struct stat st {};
  ASSERT_EQ(::lstat(page.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(page);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), ql::shell::forwarding_page(url));
  EXPECT_NE(text.str().find("content=\"0;url=https://accounts.google.com/o?state=SECRET-STATE"
                            "&amp;x=&quot;&lt;a&gt;&#39;\""),
            std::string::npos)
      << text.str();

  if (ql::testing::can_become_other_user()) {
    // The page is out of a second local user's reach, also with the folder opened up.
    std::filesystem::permissions(folder.path(), std::filesystem::perms::all);
    const std::string path = page.string();
    const int opened = ql::testing::run_as_other_user([&path] {
      const int fd = ::open(path.c_str(), O_RDONLY);
      return fd >= 0 ? 1 : 0;
    });
    EXPECT_EQ(opened, 0);
    std::filesystem::permissions(folder.path(), std::filesystem::perms::owner_all);
  }

  // The next page replaces the last one.
  std::filesystem::remove(record_);
  ASSERT_TRUE(ql::shell::open_url_privately("https://discord.com/x", folder.path()).has_value());
  const std::string next = recorded();
  EXPECT_FALSE(std::filesystem::exists(page));
  EXPECT_TRUE(std::filesystem::exists(next.substr(0, next.size() - 1)));
}

TEST_F(Opener, RefusesTargetsThatWouldReadAsOptions) {
  EXPECT_FALSE(ql::shell::open_in_system("--help").has_value());
  EXPECT_FALSE(ql::shell::open_in_system("").has_value());
  EXPECT_FALSE(std::filesystem::exists(record_));
}

// Reveal shows the folder that holds an existing item and never the item itself, so that a
// file is never opened with its default program.
TEST(ContainingFolder, IsTheFolderOfAnExistingItemOnly) {
  ql::testing::TempDir dir("ql-reveal");
  const auto root = dir.path();
  std::filesystem::create_directory(root / "folder");
  std::ofstream(root / "folder" / "file.txt") << "x";
  std::filesystem::create_symlink(root / "missing", root / "dangling");
  struct Case {
    std::string path;
    std::optional<std::filesystem::path> folder;
  } cases[] = {
      {(root / "folder" / "file.txt").string(), root / "folder"},
      {(root / "folder").string(), root},
      {(root / "folder").string() + "/", root},
      {(root / "folder" / ".." / "folder" / "file.txt").string(), root / "folder"},
      {(root / "dangling").string(), root},
      {(root / "folder" / "file.txt" / "x").string(), std::nullopt},  // below a file
      {"/etc/passwd/x", std::nullopt},
      {(root / "folder" / "none").string(), std::nullopt},
      {"folder/file.txt", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto folder = ql::shell::containing_folder(c.path);
    EXPECT_EQ(folder ? std::optional(*folder) : std::nullopt, c.folder) << c.path;
    if (folder) {
      EXPECT_TRUE(std::filesystem::is_directory(*folder)) << c.path;
    } else {
      EXPECT_FALSE(folder.error().empty());
    }
  }
}

}  // namespace
