// The process entry's work: assemble the desktop shell with its plugins, build the fixed
// configuration on its own thread, build the application and run the event loop.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <source_location>
#include <string>
#include <string_view>

#include "config/app_context.hpp"

namespace ql::app {

// Runs the launcher; returns the process's exit code when the event loop ends. A second start
// hands its arguments to the running launcher and returns 0. Start-up failures end the process
// with exit code 101.
int run(int argc, char** argv);

// The configuration thread's stack, whatever the platform's default.
inline constexpr std::size_t kConfigThreadStack = 8 * 1024 * 1024;

struct ConfigThreadFailure {
  enum class Kind { thread_not_created, build_failed } kind;
  std::string message;
};

// Runs `build` on a new thread with an 8 MiB stack and waits for it.
[[nodiscard]] std::expected<config::AppContext, ConfigThreadFailure> build_on_config_thread(
    std::function<config::AppContext()> build);

// Builds the configuration on its thread, or writes the failure to the standard error stream
// and ends the process with exit code 101.
config::AppContext build_configuration_or_exit(std::function<config::AppContext()> build);

// Writes the message with its source location to the standard error stream and ends the
// process with exit code 101.
[[noreturn]] void fatal_start_error(std::string_view message,
                                    std::source_location where = std::source_location::current());

}  // namespace ql::app
