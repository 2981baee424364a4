/*
 * Runs a function on a pthread with a chosen stack size, passing name and body through one Start,
 * and waits for it.
 */
#include <pthread.h>

#include <string>

#include "platform/thread.hpp"

namespace ql::platform {
namespace {

struct Start {
  std::string name;
  std::function<void()> body;
};

void* thread_main(void* data) {
  auto* start = static_cast<Start*>(data);
  set_current_thread_name(start->name);
  start->body();
  return nullptr;
}

}  // namespace

void set_current_thread_name(std::string_view name) {
  // The system refuses names of 16 bytes or more.
  const std::string cut(name.substr(0, 15));
  (void)pthread_setname_np(pthread_self(), cut.c_str());
}

std::expected<void, OsError> run_on_new_thread(std::string_view name, std::size_t stack_bytes,
                                               std::function<void()> body) {
  // Lives on this stack while the new thread uses it by pointer; the join below keeps it alive
  // long enough.
  Start start{std::string(name), std::move(body)};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Fails with EINVAL for a size below the system's minimum, and then no thread is created.
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, thread_main, &start);
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(os_error_from_code(rc));
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace ql::platform
