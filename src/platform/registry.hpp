// The per-user registry, used only to remove a previous launcher's keys. Windows:
// RegDeleteTreeW on HKEY_CURRENT_USER. Linux has nothing to remove, but the interface exists
// so the clean-up logic is tested with a fake.
#pragma once

#include <expected>
#include <string_view>

#include "platform/os_error.hpp"

namespace ql::platform {

enum class RemoveOutcome { removed, not_found };

class UserRegistry {
 public:
  virtual ~UserRegistry() = default;
  [[nodiscard]] virtual std::expected<RemoveOutcome, OsError> remove_tree(
      std::wstring_view subkey) = 0;
};

}  // namespace ql::platform
