// Sets or unsets an environment variable for one scope and restores the old value after it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace ql::testing {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::filesystem::path> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    apply(value ? std::optional<std::string>(value->string()) : std::nullopt);
  }
  ~ScopedEnv() { apply(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void apply(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_, value->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace ql::testing
