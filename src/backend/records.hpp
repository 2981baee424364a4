// Records several subsystems share: the account policy (GET /launcher/v1/policy) and the
// service status (GET /launcher/v1/status) with their nested records. Each has a strict reader
// (from a backend answer) and a writer (compact JSON for the web UI, members in record order).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/strict_json.hpp"

namespace ql::backend {

struct NativeLogUpload {
  bool auto_upload = false;  // "auto"
  bool operator==(const NativeLogUpload&) const = default;
};

struct NativePolicy {
  std::string policy_version;
  std::vector<std::string> roles;
  std::string channel;
  std::vector<std::string> managed_feature_ids;
  NativeLogUpload log_upload;
  std::string zodud_enforcement;
  std::string diagnostics_profile;
  bool coop_hunts = false;
  bool operator==(const NativePolicy&) const = default;
};

struct NativeOfficialPlay {
  bool available = true;
  std::optional<std::string> message;
  bool operator==(const NativeOfficialPlay&) const = default;
};

struct NativeSignInProviders {
  bool discord = true;
  bool google = false;
  bool operator==(const NativeSignInProviders&) const = default;
};

struct NativeServerStatus {
  bool online = false;
  std::uint32_t supported_build_changelist = 0;
  std::optional<NativeOfficialPlay> official_play;
  std::optional<NativeSignInProviders> sign_in;
  bool operator==(const NativeServerStatus&) const = default;
};

// Readers: none when the body (or value) does not read under the strict rules.
std::optional<NativePolicy> read_native_policy(std::string_view body);
std::optional<NativeServerStatus> read_native_server_status(std::string_view body);
std::optional<NativePolicy> native_policy_from_json(const Json& value);
std::optional<NativeServerStatus> native_server_status_from_json(const Json& value);

// Writers: the JSON value in record order, and the same as compact text.
OrderedJson to_json(const NativeLogUpload& v);
OrderedJson to_json(const NativePolicy& v);
OrderedJson to_json(const NativeOfficialPlay& v);
OrderedJson to_json(const NativeSignInProviders& v);
OrderedJson to_json(const NativeServerStatus& v);

template <class Record>
std::string write_compact(const Record& record) {
  return to_json(record).dump();
}

}  // namespace ql::backend
