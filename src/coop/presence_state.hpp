// Host presence's process-wide values, created with co-op's owner and kept until the process
// ends: the last transport check, the lock that runs presence cycles one after the other, and
// the memory reading taken when the launched game's world became ready.
#pragma once

#include <cstdint>
#include <optional>

#include "coop/host_status.hpp"
#include "core/marked_lock.hpp"

namespace ql::coop {

// The memory reading taken when the launched game's world became ready.
struct WorldReadyMemorySample {
  bool present = false;
  std::uint64_t free_physical_memory_mib = 0;
  std::uint32_t game_pid = 0;
  std::uint64_t commit_headroom_mib = 0;
  bool operator==(const WorldReadyMemorySample&) const = default;
};

// Presence's process-wide values, created with co-op's owner: the snapshot of the last transport
// check for the co-op connection card (none until the first store; an empty peer id is none),
// the lock that runs cycles one after the other, and the world-ready memory reading.
class PresenceState {
 public:
  // A copy of the snapshot; none before the first store and when its lock is marked.
  std::optional<PresenceSnapshot> presence_snapshot() {
    auto stored = snapshot_.lock();
    if (stored.marked()) return std::nullopt;
    return *stored;
  }

  core::MarkedLock<std::optional<PresenceSnapshot>>& snapshot() { return snapshot_; }
  core::MarkedGate& cycle_lock() { return cycle_lock_; }
  core::MarkedLock<WorldReadyMemorySample>& world_ready_sample() { return world_ready_sample_; }

 private:
  core::MarkedLock<std::optional<PresenceSnapshot>> snapshot_;
  core::MarkedGate cycle_lock_;
  core::MarkedLock<WorldReadyMemorySample> world_ready_sample_;
};

}  // namespace ql::coop
