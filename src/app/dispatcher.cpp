/*
 * Turns one call from the page into one answer. The name is looked up in a table, and a match has
 * its arguments bound and its body run, either on the caller's thread or as a spawned coroutine.
 * Both paths map the result to JSON or a failure sentence in the same way. On the task path the
 * callback moves into a shared object whose destructor answers if nothing else has.
 */
#include "app/dispatcher.hpp"

#include <fmt/format.h>

#include <memory>

#include "commands/command_table.hpp"
#include "core/echo_prefix.hpp"

namespace ql::app {
namespace {

using commands::CommandRow;
using commands::Reply;
using Outcome = std::expected<nlohmann::json, std::string>;

// Answers exactly once: a reply object that is dropped without having answered (its task was
// destroyed before it could reply) answers with the fallback sentence.
class ReplyOnce {
 public:
  ReplyOnce(std::function<void(Outcome)> respond, std::string fallback)
      : respond_(std::move(respond)), fallback_(std::move(fallback)) {}
  // A copy would hold the same callback and could answer a second time.
  ReplyOnce(const ReplyOnce&) = delete;
  ReplyOnce& operator=(const ReplyOnce&) = delete;
  ~ReplyOnce() {
    if (respond_) respond_(std::unexpected(fallback_));
  }
  void send(Outcome outcome) {
    // The member is emptied before the call, so a later send or the destructor finds nothing left
    // to call.
    if (auto respond = std::exchange(respond_, nullptr)) respond(std::move(outcome));
  }

 private:
  std::function<void(Outcome)> respond_;
  std::string fallback_;
};

// A failure's own message wins: the family sentence is used only when the job was lost and the
// message is empty.
[[nodiscard]] Outcome to_outcome(Reply reply, std::string_view lost_sentence) {
  if (reply) return std::move(*reply);
  commands::Failure& f = reply.error();
  if (f.job_lost && f.message.empty()) return std::unexpected(std::string(lost_sentence));
  return std::unexpected(std::move(f.message));
}

std::string not_available(std::string_view name) {
  return fmt::format("{} is not available in this build.", name);
}

// The row is held by reference, so its table must outlive the task; the other parameters live in
// the coroutine's frame.
asio::awaitable<void> run_task(commands::Context context, const CommandRow& row,
                               Invocation invocation, std::shared_ptr<ReplyOnce> reply) {
  auto bound = row.bind({invocation.args, invocation.bytes_payload});
  // Binding comes before the body check, so bad arguments are reported even for a command that has
  // no body.
  if (!bound) {
    reply->send(std::unexpected(std::move(bound.error())));
    co_return;
  }
  if (!row.has_body) {
    reply->send(std::unexpected(not_available(row.name)));
    co_return;
  }
  asio::awaitable<Reply> work = bound->async(context);
  Reply result = co_await std::move(work);
  reply->send(to_outcome(std::move(result), row.lost_sentence));
}

}  // namespace

std::string command_not_found(std::string_view name) {
  return fmt::format("Command {} not found", core::echo_prefix(name));
}

bool dispatch_command(const commands::Context& context, Invocation invocation) {
  return dispatch_command(context, std::move(invocation), commands::command_table());
}

bool dispatch_command(const commands::Context& context, Invocation invocation,
                      std::span<const CommandRow> table) {
  const CommandRow* row = commands::find_command(table, invocation.name);
  if (row == nullptr) return false;

  if (row->sync) {
    auto bound = row->bind({invocation.args, invocation.bytes_payload});
    if (!bound) {
      invocation.respond(std::unexpected(std::move(bound.error())));
    } else if (!row->has_body) {
      invocation.respond(std::unexpected(not_available(row->name)));
    } else {
      invocation.respond(to_outcome(bound->sync(context), row->lost_sentence));
    }
    return true;
  }

  // The reply exists before the task does, so even a task that never runs answers once.
  auto reply = std::make_shared<ReplyOnce>(std::exchange(invocation.respond, nullptr),
                                           std::string(row->lost_sentence));
  context.core.tasks().spawn(run_task(context, *row, std::move(invocation), std::move(reply)));
  return true;
}

}  // namespace ql::app
