// The launcher's own process. Linux: getpid; Windows: GetCurrentProcessId.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace ql::platform {

std::uint32_t current_process_id();

// The full path of the running program as the system reports it, or none. Linux: the target of
// /proc/self/exe; Windows: GetModuleFileNameW of the program itself.
std::optional<std::filesystem::path> current_executable_path();

}  // namespace ql::platform
