// The current user's registry on Windows (HKEY_CURRENT_USER), used only to remove a previous
// launcher's keys with RegDeleteTreeW: the key, its values and every key below it.
#pragma once

#include <expected>
#include <string_view>

#include "platform/os_error.hpp"
#include "platform/registry.hpp"

namespace ql::platform {

class CurrentUserRegistry final : public UserRegistry {
 public:
  // A subkey that does not exist is not_found. An empty subkey (the whole of HKEY_CURRENT_USER)
  // or one holding NUL is refused with ERROR_INVALID_PARAMETER and nothing is removed.
  [[nodiscard]] std::expected<RemoveOutcome, OsError> remove_tree(
      std::wstring_view subkey) override;
};

}  // namespace ql::platform
