// What a command is to the dispatcher: its arguments as read from the web UI's JSON object,
// its reply, and the two ways of running (synchronously on the calling thread, or as a task
// on the asynchronous runtime).
#pragma once

#include <any>
#include <asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.hpp"

namespace ql::app {

// A command's failure: its own English sentence, or "the blocking job ended without a result",
// which the dispatcher answers with the command family's "The … stopped unexpectedly." text.
struct Failure {
  std::string message;
  bool job_lost = false;
};
using Reply = std::expected<nlohmann::json, Failure>;

inline Reply fail(std::string message) {
  return std::unexpected(Failure{std::move(message)});
}
// The blocking job died; answer the family's sentence (or `sentence` when a step has its own).
inline Reply job_lost(std::string sentence = {}) {
  return std::unexpected(Failure{std::move(sentence), true});
}

enum class ArgKind {
  string,
  optional_string,
  boolean,
  optional_boolean,
  optional_u32,
  record,
  optional_record
};

// Reads a record argument (NewServer, RealmHostOptions, NativeConsentInput) from its JSON value;
// the failure text is the reader's own message.
using RecordReader = std::expected<std::any, std::string> (*)(const nlohmann::json& value);

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
  RecordReader reader = nullptr;  // record kinds only
};

// The named arguments after reading; absent optional values are simply not present.
class Args {
 public:
  using Value = std::variant<std::string, bool, std::uint32_t, std::any>;

  void set(std::string_view key, Value value) {
    values_.insert_or_assign(std::string(key), std::move(value));
  }

  const std::string& string(std::string_view key) const { return std::get<std::string>(at(key)); }
  bool boolean(std::string_view key) const { return std::get<bool>(at(key)); }
  std::optional<std::string> optional_string(std::string_view key) const {
    return optional<std::string>(key);
  }
  std::optional<bool> optional_boolean(std::string_view key) const { return optional<bool>(key); }
  std::optional<std::uint32_t> optional_u32(std::string_view key) const {
    return optional<std::uint32_t>(key);
  }
  template <class T>
  const T& record(std::string_view key) const {
    return std::any_cast<const T&>(std::get<std::any>(at(key)));
  }
  template <class T>
  std::optional<T> optional_record(std::string_view key) const {
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return std::any_cast<T>(std::get<std::any>(it->second));
  }
  bool has(std::string_view key) const { return values_.find(key) != values_.end(); }

 private:
  const Value& at(std::string_view key) const { return values_.find(key)->second; }
  template <class T>
  std::optional<T> optional(std::string_view key) const {
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return std::get<T>(it->second);
  }
  std::map<std::string, Value, std::less<>> values_;
};

using SyncHandler = Reply (*)(App app, const Args& args);
// The arguments stay alive in the dispatcher's task for as long as the body runs.
using AsyncHandler = asio::awaitable<Reply> (*)(App app, const Args& args);

// Who owns a command's work.
enum class Owner { core, accounts, servers, install, runtime, launch, coop, realm };

struct Handler {
  SyncHandler sync = nullptr;
  AsyncHandler async = nullptr;
};

}  // namespace ql::app
