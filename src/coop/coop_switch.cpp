/*
 * Works out whether co-op is on, remembers the answer and starts the transport from it.
 * decide_coop_switch keeps no state; store_coop_switch puts its result under the lock with the
 * time and status text. Play goes through refresh_coop_switch, which also pins the set in
 * launch_files, while coop_switch_for_server may reuse a recent decision. start_coop_transport
 * reads the pinned set, so a Play's refresh has to come before it or the transport is skipped.
 */
#include "coop/coop_switch.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "coop/transport_module.hpp"

namespace ql::coop {

namespace {

constexpr auto kDecisionReusedFor = std::chrono::seconds(59);

CoopDecision off(std::string reason) {
  return CoopDecision{.files = std::nullopt, .off_reason = std::move(reason)};
}

// An unknown folder counts as no kill switch. The error_code overload keeps a file-system error
// from throwing; such an error also reads as no kill switch, and so does a directory of that name.
bool kill_switch_present(const CoopDecisionInputs& inputs) {
  const std::optional<std::string> folder =
      inputs.local_app_data ? inputs.local_app_data() : std::nullopt;
  if (!folder) return false;
  std::error_code ec;
  return std::filesystem::is_regular_file(
      std::filesystem::path(*folder) / kKillSwitchFolder / kKillSwitchFile, ec);
}

}  // namespace

// The checks that need no manifest come first, so an early off answer costs no fetch. Errors from
// the manifest steps become the off reason unchanged.
CoopDecision decide_coop_switch(const CoopDecisionInputs& inputs, bool coop_wish,
                                std::string_view channel, std::string_view access_token) {
  if (!coop_wish) return off(std::string(kCoopWishOff));
  if (inputs.selected_server_is_local && inputs.selected_server_is_local()) {
    return off(std::string(kCoopLocalServer));
  }
  if (kill_switch_present(inputs)) return off(std::string(kCoopKillSwitch));

  // Holds inputs by reference and the two views by copy, so it must not outlive this call. Each
  // use calls inputs.signed_manifest again.
  const runtime::ManifestSource manifest = [&inputs, channel, access_token] {
    return inputs.signed_manifest(channel, access_token);
  };
  auto required =
      runtime::require_manifest_roles(manifest, inputs.places, runtime::kRequiredCoopRoles);
  if (!required) return off(std::move(required.error()));
  auto payload = manifest();
  if (!payload) return off(std::move(payload.error()));
  // The runtime role is optional: it is required only when listed, so a manifest without one can
  // still turn co-op on.
  const bool lists_runtime =
      std::ranges::any_of(payload->artifacts, [](const runtime::ZodudArtifact& artifact) {
        return artifact.role == runtime::kTransportRuntimeRole;
      });
  std::optional<std::string> runtime_name;
  if (lists_runtime) {
    const std::string_view runtime_role[] = {runtime::kTransportRuntimeRole};
    auto names = runtime::require_manifest_roles(manifest, inputs.places, runtime_role);
    if (!names) return off(std::move(names.error()));
    runtime_name = names->front();
  }
  auto files = runtime::manifest_file_artifacts(manifest);
  if (!files) return off(std::move(files.error()));
  // Guards the indexes 0 to 3 below, which follow the order of kRequiredCoopRoles; a change to
  // that list means changing them too.
  if (required->size() != std::size(runtime::kRequiredCoopRoles)) {
    return off(std::string(kCoopSetIncomplete));
  }
  std::vector<std::string>& names = *required;
  return CoopDecision{.files = CoopFileSet{.transport_module = names[0],
                                           .transport_runtime = runtime_name.value_or(names[0]),
                                           .admission_key = names[1],
                                           .internal_server = names[2],
                                           .udp_proxy = names[3],
                                           .signed_artifacts = std::move(*files)},
                      .off_reason = {}};
}

// While the guard is marked nothing is stored or logged, and even an on decision answers none.
std::optional<CoopFileSet> CoopSwitch::store_coop_switch(const CoopDecision& decision) {
  auto guard = state_.lock();
  if (guard.marked()) return std::nullopt;
  const std::string status = decision.files ? std::string("on") : decision.off_reason;
  // The third test may dereference guard->decision because the has_value comparison before it has
  // ruled out a mismatch. Off to off with another reason counts as a change; the same set or
  // reason again does not.
  const bool changed = !guard->decided_at ||
                       guard->decision.has_value() != decision.files.has_value() ||
                       (decision.files && *guard->decision != *decision.files) ||
                       (!decision.files && guard->status_text != status);
  if (changed && env_.session_log_folder && env_.append_log) {
    if (auto folder = env_.session_log_folder()) {
      env_.append_log(
          *folder, decision.files
                       ? std::string("co-op switch: on (server enabled, signed co-op files "
                                     "installed)")
                       : "co-op switch: off (" + decision.off_reason + "); dedicated hunts only");
    }
  }
  // Set for an unchanged decision too, so the reuse period starts again. Taking the time after
  // deciding keeps slow fetches and hashing from using it up.
  guard->decided_at = env_.clock->steady_now();
  guard->decision = decision.files;
  guard->status_text = status;
  return decision.files;
}

std::vector<std::string> CoopSwitch::refresh_coop_switch(
    bool coop_wish, std::string_view channel, std::string_view access_token,
    const std::filesystem::path& launch_session_folder) {
  const CoopDecision decision = decide_coop_switch(env_.inputs, coop_wish, channel, access_token);
  if (!decision.files && env_.append_log) {
    env_.append_log(launch_session_folder, "co-op off for this Play: " + decision.off_reason);
  }
  std::optional<CoopFileSet> stored = store_coop_switch(decision);
  {
    // The lock was released after storing, so another thread may have stored a newer decision by
    // now; the local copy keeps this Play's own set. An off decision clears the set of the Play
    // before.
    auto guard = state_.lock();
    if (!guard.marked()) guard->launch_files = stored;
  }
  if (!stored) return {};
  std::vector<std::string> names{stored->transport_module};
  if (stored->transport_runtime != stored->transport_module) {
    names.push_back(stored->transport_runtime);
  }
  names.push_back(stored->admission_key);
  return names;
}

std::optional<CoopFileSet> CoopSwitch::current_coop_switch() {
  auto guard = state_.lock();
  if (guard.marked()) return std::nullopt;
  return guard->decision;
}

// Kept apart from the current decision, so a later coop_switch_for_server cannot change what this
// Play starts with.
std::optional<CoopFileSet> CoopSwitch::launch_files() {
  auto guard = state_.lock();
  if (guard.marked()) return std::nullopt;
  return guard->launch_files;
}

// Does not test marked(), so the last stored text is still returned then.
std::string CoopSwitch::status_text() {
  auto guard = state_.lock();
  return guard->status_text;
}

std::optional<CoopFileSet> CoopSwitch::coop_switch_for_server() {
  {
    auto guard = state_.lock();
    if (!guard.marked() && guard->decided_at) {
      // The cast drops the fraction: 59.9 seconds become 59 and reuse the decision, on or off;
      // 60.0 become 60 and lead to a new one.
      const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(
          env_.clock->steady_now() - *guard->decided_at);
      if (elapsed <= kDecisionReusedFor) return guard->decision;
    }
  }
  CoopDecision decision;
  // The lock is released by now, as deciding can be slow. A missing callback or failed policy
  // becomes an off decision and is stored like the others, so it too is reused for the period
  // before this method asks again.
  if (auto policy = env_.official_policy ? env_.official_policy()
                                         : std::expected<OfficialCoopPolicy, std::string>(
                                               std::unexpected(std::string(kCoopWishOff)));
      !policy) {
    decision = off(std::move(policy.error()));
  } else {
    decision =
        decide_coop_switch(env_.inputs, policy->coop_wish, policy->channel, policy->access_token);
  }
  return store_coop_switch(decision);
}

std::expected<void, std::string> start_coop_transport(
    CoopSwitch& coop_switch, TransportModule& module, const std::filesystem::path& game_folder,
    const std::filesystem::path& launch_session_folder,
    const std::function<void(const std::filesystem::path&, std::string_view)>& append_log) {
  const std::optional<CoopFileSet> files = coop_switch.launch_files();
  if (!files) {
    append_log(launch_session_folder,
               "co-op transport not started (co-op off); dedicated hubs and hunts only");
    return {};
  }
  // The digest the signed manifest gives the module's file; the load checks the file with it.
  std::string sha256;
  for (const runtime::ManifestFileEntry& entry : files->signed_artifacts) {
    if (entry.name == files->transport_module) {
      sha256 = entry.sha256;
      break;
    }
  }
  auto started = module.load_transport_module(
      {.game_folder = game_folder, .name = files->transport_module, .sha256 = sha256});
  if (!started) return std::unexpected(std::move(started.error()));
  append_log(launch_session_folder,
             "co-op transport started (peerId=" +
                 (started->peer_id ? std::to_string(*started->peer_id) : std::string("unknown")) +
                 " relayReady=" + (started->relay_ready ? "true" : "false") + ")");
  return {};
}

}  // namespace ql::coop
