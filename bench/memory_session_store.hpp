// The saved session in memory, one for every server: the benchmarks measure the launcher, not
// the keyring.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "auth/session_store.hpp"

namespace ql::bench {

class MemoryStore final : public ql::auth::SessionStore {
 public:
  std::expected<std::optional<std::string>, std::string> read(
      const ql::backend::BackendTarget&) override {
    return token_;
  }
  std::expected<void, std::string> write(const ql::backend::BackendTarget&,
                                         std::string_view token) override {
    token_ = std::string(token);
    return {};
  }
  std::expected<void, std::string> clear(const ql::backend::BackendTarget&) override {
    token_.reset();
    return {};
  }
  void end_session(const ql::backend::BackendTarget&) override {}

 private:
  std::optional<std::string> token_;
};

}  // namespace ql::bench
