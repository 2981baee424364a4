/*
 * Copies the last presence check once and derives all transport fields from that copy, so
 * readiness, status, detail and time in one view agree even when a new check is stored meanwhile;
 * a second step turns the finished view into JSON without touching shared state.
 */
#include "coop/host_settings_view.hpp"

namespace ql::coop {

P2PHostSettingsView p2p_host_status(const HostStatus* status) {
  std::optional<PresenceSnapshot> snapshot;
  if (status != nullptr) snapshot = status->presence_snapshot();
  const bool available = status != nullptr && status->coop_switch_on();

  P2PHostSettingsView view{.available = available,
                           .memory_notice = std::string(kHostingMemoryNotice),
                           .transport_ready = snapshot && snapshot->ready,
                           .transport_status = {},
                           .transport_status_detail = {},
                           .transport_checked_at = {}};
  if (snapshot) view.transport_checked_at = snapshot->checked_at;
  if (view.transport_ready) {
    view.transport_status = "READY";
  } else if (!view.transport_checked_at) {
    // A view without a check time had no snapshot to read, so this also covers a null state. A
    // stored check that was not ready shows "UNAVAILABLE" instead, even while the transport is
    // only starting.
    view.transport_status = "DETECTING";
  } else {
    view.transport_status = "UNAVAILABLE";
  }
  const bool has_detail = snapshot && !snapshot->detail.empty();
  view.transport_status_detail = has_detail ? snapshot->detail : std::string(kCheckedAutomatically);
  return view;
}

nlohmann::ordered_json write_host_settings_view(const P2PHostSettingsView& view) {
  nlohmann::ordered_json out;
  out["available"] = view.available;
  out["memoryNotice"] = view.memory_notice;
  out["transportReady"] = view.transport_ready;
  out["transportStatus"] = view.transport_status;
  out["transportStatusDetail"] = view.transport_status_detail;
  if (view.transport_checked_at) {
    out["transportCheckedAt"] = *view.transport_checked_at;
  } else {
    out["transportCheckedAt"] = nullptr;
  }
  return out;
}

}  // namespace ql::coop
