#include "app/dispatcher.hpp"

#include <fmt/format.h>

#include <limits>
#include <memory>

#include "app/records.hpp"
#include "commands/handlers.hpp"

namespace ql::app {
namespace {

using Outcome = std::expected<nlohmann::json, std::string>;

std::string invalid_args(std::string_view key, std::string_view command, std::string_view why) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, why);
}

std::string wrong_type(const nlohmann::json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json_value(value), expected);
}

// Reads one argument by its kind: the value, nothing (absent), or the mismatch description.
std::expected<std::optional<Args::Value>, std::string> read_one(const ArgSpec& spec,
                                                                const nlohmann::json* value) {
  using Result = std::optional<Args::Value>;
  const bool optional = spec.kind == ArgKind::optional_string ||
                        spec.kind == ArgKind::optional_boolean ||
                        spec.kind == ArgKind::optional_u32 || spec.kind == ArgKind::optional_record;
  if (optional && (value == nullptr || value->is_null())) return Result{};
  switch (spec.kind) {
    case ArgKind::string:
    case ArgKind::optional_string:
      if (!value->is_string()) return std::unexpected(wrong_type(*value, "a string"));
      return Result{value->get<std::string>()};
    case ArgKind::boolean:
    case ArgKind::optional_boolean:
      if (!value->is_boolean()) return std::unexpected(wrong_type(*value, "a boolean"));
      return Result{value->get<bool>()};
    case ArgKind::optional_u32: {
      if (!value->is_number_integer()) return std::unexpected(wrong_type(*value, "u32"));
      // JSON integers are stored signed unless they only fit unsigned.
      if (!value->is_number_unsigned() && value->get<std::int64_t>() < 0) {
        return std::unexpected(
            fmt::format("invalid value: integer `{}`, expected u32", value->get<std::int64_t>()));
      }
      const auto n = value->get<std::uint64_t>();
      if (n > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(fmt::format("invalid value: integer `{}`, expected u32", n));
      }
      return Result{static_cast<std::uint32_t>(n)};
    }
    case ArgKind::record:
    case ArgKind::optional_record: {
      auto record = spec.reader(*value);
      if (!record) return std::unexpected(record.error());
      return Result{std::move(*record)};
    }
  }
  return std::unexpected(std::string("unknown argument kind"));
}

// Answers exactly once: a reply object that is dropped without having answered (its task was
// destroyed before it could reply) answers with the fallback sentence.
class ReplyOnce {
 public:
  ReplyOnce(std::function<void(Outcome)> respond, std::string fallback)
      : respond_(std::move(respond)), fallback_(std::move(fallback)) {}
  ReplyOnce(const ReplyOnce&) = delete;
  ReplyOnce& operator=(const ReplyOnce&) = delete;
  ~ReplyOnce() {
    if (respond_) respond_(std::unexpected(fallback_));
  }
  void send(Outcome outcome) {
    if (auto respond = std::exchange(respond_, nullptr)) respond(std::move(outcome));
  }

 private:
  std::function<void(Outcome)> respond_;
  std::string fallback_;
};

Outcome to_outcome(Reply reply, std::string_view lost_sentence) {
  if (reply) return std::move(*reply);
  Failure& f = reply.error();
  if (f.job_lost && f.message.empty()) return std::unexpected(std::string(lost_sentence));
  return std::unexpected(std::move(f.message));
}

std::string not_available(std::string_view name) {
  return fmt::format("{} is not available in this build.", name);
}

asio::awaitable<void> run_task(App app, const CommandSpec& spec, Handler handler,
                               Invocation invocation, std::shared_ptr<ReplyOnce> reply) {
  auto args = read_arguments(spec, invocation);
  if (!args) {
    reply->send(std::unexpected(std::move(args.error())));
    co_return;
  }
  if (handler.async == nullptr) {
    reply->send(std::unexpected(not_available(spec.name)));
    co_return;
  }
  const Args& named = *args;
  Reply result = co_await handler.async(app, named);
  reply->send(to_outcome(std::move(result), spec.lost_sentence));
}

}  // namespace

std::string command_not_found(std::string_view name) {
  return fmt::format("Command {} not found", name);
}

std::expected<Args, std::string> read_arguments(const CommandSpec& spec,
                                                const Invocation& invocation) {
  Args args;
  for (const ArgSpec& arg : spec.args) {
    if (invocation.bytes_payload) {
      return std::unexpected(invalid_args(
          arg.key, spec.name,
          fmt::format(
              "command {} expected a value for key {} but the IPC call used a bytes payload",
              spec.name, arg.key)));
    }
    const nlohmann::json* value = nullptr;
    if (invocation.args.is_object()) {
      auto it = invocation.args.find(arg.key);
      if (it != invocation.args.end()) value = &*it;
    }
    const bool required =
        arg.kind == ArgKind::string || arg.kind == ArgKind::boolean || arg.kind == ArgKind::record;
    if (required && value == nullptr) {
      return std::unexpected(
          invalid_args(arg.key, spec.name,
                       fmt::format("command {} missing required key {}", spec.name, arg.key)));
    }
    auto read = read_one(arg, value);
    if (!read) return std::unexpected(invalid_args(arg.key, spec.name, read.error()));
    if (*read) args.set(arg.key, std::move(**read));
  }
  return args;
}

bool dispatch_command(App app, Invocation invocation) {
  return dispatch_command(app, std::move(invocation), commands::handler_for);
}

bool dispatch_command(App app, Invocation invocation, HandlerLookup lookup) {
  const CommandSpec* spec = find_command(invocation.name);
  if (spec == nullptr) return false;
  const Handler handler = lookup(spec->name);

  if (spec->sync) {
    auto args = read_arguments(*spec, invocation);
    if (!args) {
      invocation.respond(std::unexpected(std::move(args.error())));
    } else if (handler.sync == nullptr) {
      invocation.respond(std::unexpected(not_available(spec->name)));
    } else {
      invocation.respond(to_outcome(handler.sync(app, *args), spec->lost_sentence));
    }
    return true;
  }

  // The reply exists before the task does, so even a task that never runs answers once.
  auto reply = std::make_shared<ReplyOnce>(std::exchange(invocation.respond, nullptr),
                                           std::string(spec->lost_sentence));
  app.runtime->spawn(run_task(app, *spec, handler, std::move(invocation), std::move(reply)));
  return true;
}

}  // namespace ql::app
