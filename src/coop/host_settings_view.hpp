// The host settings view: whether this PC takes part in co-op, for the settings page's co-op
// connection card. It is answered from memory only, and never fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "coop/host_status.hpp"

namespace ql::coop {

// What hosting asks of this PC; the view always carries it.
inline constexpr std::string_view kHostingMemoryNotice =
    "Hosting starts an additional headless Quellmark server on this PC. Expect several GB of RAM, "
    "CPU, and upstream bandwidth while a hunt is active.";
// The detail shown while the presence check has no text of its own.
inline constexpr std::string_view kCheckedAutomatically =
    "The co-op connection is checked automatically.";

struct P2PHostSettingsView {
  bool available = false;  // the co-op switch is on
  std::string memory_notice;
  bool transport_ready = false;
  std::string transport_status;  // "READY", "DETECTING" or "UNAVAILABLE"
  std::string transport_status_detail;
  std::optional<std::string> transport_checked_at;

  bool operator==(const P2PHostSettingsView&) const = default;
};

// The view of the current state: the presence check is read first, then the co-op switch, each
// under its own lock, never both at once. Without a state (null) the view is the one before any
// check and any decision.
P2PHostSettingsView p2p_host_status(const HostStatus* status);

// The view as the web UI reads it: available, memoryNotice, transportReady, transportStatus,
// transportStatusDetail, transportCheckedAt (null when none), in this order.
nlohmann::ordered_json write_host_settings_view(const P2PHostSettingsView& view);

}  // namespace ql::coop
