// Deleting an official account: a request deactivates it at once and the backend deletes it when
// the hold has passed; within the hold the request can be withdrawn. The backend keeps the
// request; every call answers its current status and nothing changes locally.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "auth/sessions.hpp"
#include "backend/http_client.hpp"
#include "backend/strict_json.hpp"
#include "backend/target.hpp"

namespace ql::auth {

struct DeletionRequest {
  std::string requested_at;   // as the backend wrote it
  std::string scheduled_for;  // as the backend wrote it
  bool operator==(const DeletionRequest&) const = default;
};

inline constexpr std::uint32_t kDefaultHoldDays = 30;

struct DeletionStatusView {
  bool supported = false;
  std::uint32_t hold_days = kDefaultHoldDays;
  std::optional<DeletionRequest> request{};  // set: a deletion is pending, the account deactivated
  bool operator==(const DeletionStatusView&) const = default;
};

// The view of a backend without a deletion service.
inline constexpr DeletionStatusView deletion_not_supported() {
  return {};
}

// The backend's answer {"request" (absent or null: none), "holdDays" (absent: 30)} as a supported
// view; none when it does not read.
std::optional<DeletionStatusView> read_deletion_body(std::string_view body);

// {"supported", "holdDays", "request"}.
backend::OrderedJson encode_deletion_status(const DeletionStatusView& view);

inline constexpr std::string_view kDeletionFallback = "Couldn't read your account deletion status.";

// GET (status), POST with {"confirmUsername"} sent unchanged (request), or DELETE (withdraw)
// <base>/launcher/v1/account/deletion.
[[nodiscard]] std::expected<DeletionStatusView, std::string> deletion_request(
    Sessions& sessions, const backend::BackendTarget& target, backend::Method method,
    const std::optional<std::string>& confirm_username);

}  // namespace ql::auth
