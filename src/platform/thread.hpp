// Threads as the operating system sees them: names and stack sizes. Linux: pthreads; Windows:
// CreateThread and SetThreadDescription.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string_view>

#include "platform/os_error.hpp"

namespace ql::platform {

// Names the calling thread for debuggers and process lists; Linux keeps the first 15 bytes.
// Never fails (a name that cannot be set is left unset).
void set_current_thread_name(std::string_view name);

// Runs `body` on a new thread named `name` with a stack of `stack_bytes` and waits until it
// ends; the system's error when the thread could not be created (then `body` never ran).
[[nodiscard]] std::expected<void, OsError> run_on_new_thread(std::string_view name,
                                                             std::size_t stack_bytes,
                                                             std::function<void()> body);

}  // namespace ql::platform
