// One row of the command table: a command's name, how it runs, who owns its work, its arguments
// and its body. Each area declares its rows beside its bodies and adds them to the registry:
//
//   r.add(async_command<KickArgs>("realm_host_kick", Owner::realm, kRealmLost, realm_host_kick));
//
// A row without a body reads its arguments and then answers
// "<name> is not available in this build.".
#pragma once

#include <asio/awaitable.hpp>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/arguments.hpp"
#include "commands/command.hpp"

namespace ql::commands {

// A body with its arguments read, ready to run (exactly one of the two is set).
struct BoundCall {
  std::function<Reply(const Context&)> sync;
  std::function<asio::awaitable<Reply>(Context)> async;
};

struct CommandRow {
  std::string_view name;
  Owner owner = Owner::core;
  bool sync = false;  // runs on the calling thread; otherwise as a task
  // The sentence answered when an asynchronous command's blocking job ends without a result.
  std::string_view lost_sentence;
  std::vector<ArgSpec> args;  // in reading order
  bool has_body = false;
  // Reads the arguments (the first failure's text) and binds them to the body; a row without a
  // body binds nothing.
  std::function<std::expected<BoundCall, std::string>(const Payload&)> bind;
};

// A synchronous body answers on the calling thread.
template <class A>
using SyncBody = Reply (*)(const Context& context, const A& args);
// An asynchronous body is a task; it takes its context and arguments by value, so they live in
// its own frame for as long as it runs.
template <class A>
using AsyncBody = asio::awaitable<Reply> (*)(Context context, A args);

namespace detail {

// Reads A from the payload, then hands it to `make` with the body (nothing bound without one).
template <class A, class Body, class Make>
auto binder(std::string_view name, Body body, Make make) {
  return [name, body, make](const Payload& payload) -> std::expected<BoundCall, std::string> {
    auto args = read_arguments<A>(name, payload);
    if (!args) return std::unexpected(std::move(args.error()));
    if (body == nullptr) return BoundCall{};
    return make(body, std::move(*args));
  };
}

}  // namespace detail

template <class A = NoArgs>
CommandRow sync_command(std::string_view name, Owner owner, SyncBody<A> body = nullptr) {
  auto make = [](SyncBody<A> run, A args) {
    return BoundCall{
        .sync = [run, args = std::move(args)](const Context& c) { return run(c, args); },
        .async = nullptr};
  };
  return CommandRow{.name = name,
                    .owner = owner,
                    .sync = true,
                    .lost_sentence = {},
                    .args = argument_specs<A>(),
                    .has_body = body != nullptr,
                    .bind = detail::binder<A>(name, body, make)};
}

template <class A = NoArgs>
CommandRow async_command(std::string_view name, Owner owner, std::string_view lost_sentence,
                         AsyncBody<A> body = nullptr) {
  auto make = [](AsyncBody<A> run, A args) {
    return BoundCall{.sync = nullptr,
                     .async = [run, args = std::move(args)](Context c) { return run(c, args); }};
  };
  return CommandRow{.name = name,
                    .owner = owner,
                    .sync = false,
                    .lost_sentence = lost_sentence,
                    .args = argument_specs<A>(),
                    .has_body = body != nullptr,
                    .bind = detail::binder<A>(name, body, make)};
}

// Where the areas add their rows.
class Registry {
 public:
  void add(CommandRow row) { rows_.push_back(std::move(row)); }
  std::vector<CommandRow> take() && { return std::move(rows_); }

 private:
  std::vector<CommandRow> rows_;
};

}  // namespace ql::commands
