// A pause that a stop request ends at once: what long-lived threads use in place of sleep_for.
#pragma once

#include <chrono>
#include <stop_token>

namespace ql::core {

// Waits `duration` unless `stop` is requested first, which wakes it at once; false when stopped.
bool wait_unless_stopped(std::chrono::steady_clock::duration duration, std::stop_token stop);

}  // namespace ql::core
