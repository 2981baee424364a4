/*
 * Checks that the configuration is built on a named thread with a fixed stack size, and that a
 * failed build is either returned as an error or ends the process with code 101.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <stdexcept>

#include "app/run.hpp"

namespace {

ql::config::AppContext small_context() {
  ql::config::Settings settings;
  settings.backend.official_url = "https://backend.example.test";
  return ql::config::build_app_context({}, settings);
}

TEST(ConfigThread, RunsTheBuildOnAnEightMebibyteStack) {
  std::size_t stack = 0;
  std::string name;
  // The lambda runs on the new thread, so pthread_self() is that thread. The locals it fills are
  // read after the call has returned.
  auto context = ql::app::build_on_config_thread([&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    // Linux thread names take at most 15 characters and a terminating null.
    char buffer[16] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    name = buffer;
    return small_context();
  });
  ASSERT_TRUE(context.has_value());
  // 8 × 1024 × 1024 bytes.
  EXPECT_EQ(stack, 8'388'608u);
  EXPECT_EQ(name, "app-config");
  EXPECT_EQ(context->config.identity.version, "0.1.79");
}

// The exception must be caught on the thread and handed back; leaving the thread's function, it
// would terminate the process.
TEST(ConfigThread, AFailingBuildIsReportedAsSuch) {
  auto context = ql::app::build_on_config_thread(
      []() -> ql::config::AppContext { throw std::runtime_error("broken table"); });
  ASSERT_FALSE(context.has_value());
  EXPECT_EQ(context.error().kind, ql::app::ConfigThreadFailure::Kind::build_failed);
  EXPECT_EQ(context.error().message, "broken table");
}

// The death test runs the call in a child process. The pattern is anchored at both ends, so
// further output on stderr fails it.
TEST(ConfigThreadDeathTest, AFailingBuildEndsTheProcessWith101AndOneLine) {
  EXPECT_EXIT(ql::app::build_configuration_or_exit(
                  []() -> ql::config::AppContext { throw std::runtime_error("broken table"); }),
              ::testing::ExitedWithCode(101),
              "^the fixed configuration failed while being created: broken table\n$");
}

// The location must be the caller's, hence this file's name in the pattern.
TEST(ConfigThreadDeathTest, FatalErrorsNameTheirSourceLocation) {
  EXPECT_EXIT(ql::app::fatal_start_error("the application could not be built: no display"),
              ::testing::ExitedWithCode(101),
              "run_test\\.cpp:[0-9]+: the application could not be built: no display\n");
}

}  // namespace
