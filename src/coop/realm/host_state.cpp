/*
 * Holds the rules around the shared realm host state: its words for log and panel, its starting
 * limits, and the answers to whether this PC is busy or hosting. The state starts with a server
 * limit worked out from the PC's memory size and is then changed under its lock. The functions
 * that answer questions copy what they need, release the lock and only then ask the registry or
 * the memory source.
 */
#include "coop/realm/host_state.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include "core/utf8.hpp"

namespace ql::coop {
namespace {

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
// Below this many whole GiB free, this PC takes no further hosted session.
constexpr std::uint64_t kBusyBelowFreeGiB = 3;

// True when the text is empty or holds nothing but white space. A byte that is not part of a
// well-formed sequence counts as text.
bool is_blank(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto scalar = core::decode_utf8_at(text, pos);
    if (!scalar || !core::is_unicode_white_space(scalar->code_point)) return false;
    pos += scalar->length;
  }
  return true;
}

// The log name and the panel word of each phase, in the order of the phase's value.
struct PhaseTexts {
  std::string_view name;
  std::string_view word;
};
constexpr PhaseTexts kPhaseTexts[] = {
    {"Stopped", "stopped"},       {"Starting", "starting"}, {"Online", "online"},
    {"Restarting", "restarting"}, {"Stopping", "stopping"},
};

// A value past the table's end reads as stopped instead of reading outside the array.
const PhaseTexts& phase_texts(RealmHostPhase phase) {
  const auto index = static_cast<std::size_t>(phase);
  return index < std::size(kPhaseTexts) ? kPhaseTexts[index] : kPhaseTexts[0];
}

}  // namespace

std::string_view realm_host_phase_name(RealmHostPhase phase) {
  return phase_texts(phase).name;
}

std::string_view realm_host_phase_word(RealmHostPhase phase) {
  return phase_texts(phase).word;
}

std::string_view realm_host_notice_kind_word(RealmHostNoticeKind kind) {
  return kind == RealmHostNoticeKind::error ? "error" : "info";
}

std::string_view hub_session_status_word(HubSessionStatus status) {
  switch (status) {
    case HubSessionStatus::running:
      return "RUNNING";
    case HubSessionStatus::restarting:
      return "RESTARTING";
    case HubSessionStatus::stopping:
      return "STOPPING";
  }
  return "RUNNING";
}

HostAccount make_host_account(std::string account_id, std::optional<std::string> display_name) {
  HostAccount account{std::move(account_id), std::nullopt};
  // A name that isn't blank is kept as it came, outer spaces included; the id is not checked.
  if (display_name && !is_blank(*display_name)) account.display_name = std::move(display_name);
  return account;
}

void replace_realm_host_notice(RealmHostState& state, std::optional<std::string> text,
                               RealmHostNoticeKind kind) {
  if (text) {
    state.notice = RealmHostNotice{std::move(*text), kind};
  } else {
    state.notice.reset();
  }
}

std::uint32_t initial_max_servers(std::optional<std::uint64_t> total_physical_bytes) {
  // Whole GiB are counted, so 7.9 GiB gives 7 and (14 - 8) / 3 = 2 servers; 12 GiB gives 5, and
  // from 13 on the cap of 6 holds. The early return also keeps 2 * gib - 8 from wrapping below
  // zero when memory is small or unknown (0).
  const std::uint64_t gib = total_physical_bytes.value_or(0) / kGiB;
  if (gib < 6) return 1;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>((2 * gib - 8) / 3, 6));
}

RealmHostState realm_host_limit_defaults(const platform::MemoryStatusSource& memory) {
  const auto status = memory.memory_status();
  RealmHostState state;
  state.limits.max_servers = initial_max_servers(
      status ? std::optional<std::uint64_t>(status->total_physical_bytes) : std::nullopt);
  return state;
}

RealmHosting::RealmHosting(const platform::MemoryStatusSource& memory)
    : memory_(memory), state_(realm_host_limit_defaults(memory)) {}

std::optional<std::string> realm_host_busy_reason(RealmHosting& hosting,
                                                  PlayerHostSessionCount& registry) {
  RealmHostPhase phase;
  std::uint32_t max_servers;
  {
    auto state = hosting.realm_host_state().lock();
    phase = state->phase;
    max_servers = state->limits.max_servers;
  }
  // Outside the online phase neither the server limit nor the memory is looked at.
  if (phase != RealmHostPhase::online) return std::nullopt;
  const auto memory = hosting.memory().memory_status();
  const std::size_t sessions = registry.player_host_session_count();
  // A count equal to the limit is already busy, and so is memory that can't be read. Free memory
  // is cut to whole GiB: 2.9 reads as 2 and is busy, 3.0 is not.
  const bool busy = sessions >= max_servers || !memory ||
                    memory->available_physical_bytes / kGiB < kBusyBelowFreeGiB;
  if (busy) return std::string(kHostBusy);
  return std::nullopt;
}

bool is_hosting_active(RealmHosting& hosting, PlayerHostSessionCount& registry) {
  {
    auto state = hosting.realm_host_state().lock();
    if (state->phase != RealmHostPhase::stopped) return true;
  }
  // With the phase stopped, a session still registered counts as hosting.
  return registry.player_host_session_count() > 0;
}

void mark_hub_restarting(RealmHosting& hosting, std::optional<std::string> notice_text) {
  auto state = hosting.realm_host_state().lock();
  state->phase = RealmHostPhase::restarting;
  replace_realm_host_notice(*state, std::move(notice_text), RealmHostNoticeKind::info);
  // The record keeps its session id and start time; only the status changes.
  if (state->hub) state->hub->status = HubSessionStatus::restarting;
}

void set_hub_session_limits(RealmHosting& hosting, std::optional<std::uint32_t> afk_seconds) {
  auto store = hosting.hub_session_limits().lock();
  // A marked store is left as it is, and hub_session_afk_limit answers none for it, the same as
  // for a stored none.
  if (store.marked()) return;
  *store = afk_seconds;
}

std::optional<std::uint32_t> hub_session_afk_limit(RealmHosting& hosting) {
  auto store = hosting.hub_session_limits().lock();
  if (store.marked()) return std::nullopt;
  return *store;
}

}  // namespace ql::coop
