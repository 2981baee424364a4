// What this PC's co-op state shows the host settings view: the stored co-op switch decision and
// the last host presence check. The co-op switch and the presence report keep the state, each
// behind its own lock; this is the read side the settings view uses.
#pragma once

#include <optional>
#include <string>

namespace ql::coop {

// The last host presence check, as the presence report stored it.
struct PresenceSnapshot {
  bool ready = false;
  // The check's detail text; empty when it gave none.
  std::string detail;
  std::string peer_id;
  // When the check was made, as the report wrote it.
  std::string checked_at;

  bool operator==(const PresenceSnapshot&) const = default;
};

class HostStatus {
 public:
  virtual ~HostStatus() = default;
  // A copy of the last presence check, taken under its lock; none before the first one and
  // when that lock is marked.
  virtual std::optional<PresenceSnapshot> presence_snapshot() const = 0;
  // Whether the stored co-op switch decision is on (it holds a co-op file set), taken under the
  // switch's lock; false when that lock is marked.
  virtual bool coop_switch_on() const = 0;
};

}  // namespace ql::coop
