// Child processes of a benchmark that end with it: each gets SIGTERM when the benchmark dies,
// however it dies, so that a killed run leaves no server or installer behind.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace ql::bench {

// Starts `args` (args[0] is the program's path) with its standard output going to `output`;
// its standard error goes there too when `errors_too`, else where this process's goes.
std::expected<pid_t, std::string> spawn_tied(std::vector<std::string> args,
                                             const std::filesystem::path& output, bool errors_too);

}  // namespace ql::bench
