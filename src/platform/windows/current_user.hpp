// The Windows user this process runs as (Windows only): its security identifier, and security
// descriptors that let only that user open an object.
#pragma once

#include <windows.h>

#include <expected>
#include <string>
#include <vector>

#include "platform/os_error.hpp"

namespace ql::platform {

// The SID of the process token's user, as bytes.
[[nodiscard]] std::expected<std::vector<BYTE>, OsError> current_user_sid();

// Whether `process` (opened with PROCESS_QUERY_LIMITED_INFORMATION) runs as `user`; false when
// its token cannot be read.
bool process_runs_as(HANDLE process, const std::vector<BYTE>& user);

// A protected DACL with one entry: full access for the current user, and nobody else (no
// inherited entries). For a folder the entry is inherited by what is created inside.
class PrivateSecurity {
 public:
  enum class Object { file, folder };
  [[nodiscard]] static std::expected<PrivateSecurity, OsError> for_current_user(Object object);
  PrivateSecurity(PrivateSecurity&& other) noexcept;
  PrivateSecurity& operator=(PrivateSecurity&&) = delete;
  ~PrivateSecurity();
  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

 private:
  explicit PrivateSecurity(PSECURITY_DESCRIPTOR descriptor);
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace ql::platform
