/*
 * Measures this PC, reports the result to the official backend and, in a separate path, answers
 * host offers. A cycle hashes the co-op files, reads memory and processor load, times a probe and
 * posts a first report. Only when the files were hashed and the backend verified them does it read
 * the transport, store the snapshot and post again with the same client. Measurements that fail
 * become pessimistic values and the cycle goes on, while a failed client or post ends it with a
 * sentence. Offer answers share the request helpers but take neither the cycle lock nor the
 * snapshot.
 */
#include "coop/presence.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "backend/clients.hpp"
#include "backend/error_answer.hpp"
#include "config/version.hpp"
#include "core/sentence_template.hpp"
#include "install/verify.hpp"
#include "logs/log_time.hpp"
#include "servers/realm_directory.hpp"

namespace ql::coop {
namespace fs = std::filesystem;
namespace {

constexpr std::uint64_t kBytesPerMib = 1024 * 1024;
constexpr auto kProcessorSample = std::chrono::milliseconds(200);
constexpr auto kPresenceConnectTimeout = std::chrono::milliseconds(4000);
constexpr auto kPresenceRequestLimit = std::chrono::milliseconds(10000);

// A floating-point value as JSON: null when it is not finite.
nlohmann::ordered_json finite_or_null(double value) {
  if (!std::isfinite(value)) return nullptr;
  return value;
}

// A client of its own with the backend's roots of trust, the given connect time-out and a
// whole-request limit of 10 seconds.
std::expected<backend::BackendClient, std::string> own_client(
    const config::BackendSettings& settings, std::chrono::milliseconds connect) {
  backend::ClientOptions options =
      backend::client_options(settings, backend::kOfficialMaxRedirects);
  // Only the connect limit differs between the callers: a presence cycle allows 4 seconds, an
  // offer answer keeps the default of ClientOptions.
  options.connect_timeout = connect;
  options.header_timeout = kPresenceRequestLimit;
  options.body_timeout = kPresenceRequestLimit;
  return backend::BackendClient::build(std::move(options));
}

backend::Request json_post(std::string url, std::string_view access_token, std::string body) {
  return backend::Request{.method = backend::Method::post,
                          .url = std::move(url),
                          .headers = {{"Authorization", "Bearer " + std::string(access_token)},
                                      {"Content-Type", "application/json"}},
                          .body = std::move(body),
                          .time_limit = kPresenceRequestLimit};
}

// The rejection sentence of an error answer: the deactivation sentence when the account is
// deactivated, else `sentence` with the status.
std::string rejection(const backend::Response& response, std::string_view sentence) {
  // The deactivation notice is looked for first, so it replaces the caller's sentence whatever the
  // status is. Otherwise a 403 turns kPresenceRejected into "P2P presence rejected (403)".
  if (auto notice = backend::read_deactivation_notice(response.body)) return *std::move(notice);
  return core::fill_sentence(sentence, {{"status", std::to_string(response.status)}});
}

// Both values stay 0 when nothing could be read, so an unknown amount of memory is reported as
// none at all.
struct MemoryReading {
  std::uint64_t free_mib = 0;
  std::uint64_t commit_mib = 0;
};

// While a launched game runs, the reading stored when its world became ready is used, not a live
// one. Without a game, or when no pid source is set, the memory is measured now.
MemoryReading measure_memory(const PresenceEnv& env) {
  const std::uint32_t game = env.launched_game_pid ? env.launched_game_pid() : 0;
  if (game != 0) {
    auto sample = env.state.world_ready_sample().lock();
    // The pid must match, because the stored sample may come from an earlier game. A sample of pid
    // 100 while pid 200 runs gives zeros, and there is no fallback to a live reading.
    if (sample.marked() || !sample->present || sample->game_pid != game) return {};
    return {sample->free_physical_memory_mib, sample->commit_headroom_mib};
  }
  const auto memory = env.metrics.commit_memory();
  if (!memory) return {};
  // Whole MiB, rounded down: 3,000,000 bytes divided by 1,048,576 is reported as 2.
  return {memory->free_physical_bytes / kBytesPerMib, memory->commit_headroom_bytes / kBytesPerMib};
}

// Blocks the cycle for the length of the sample. A failed reading or a stop gives 100, the busiest
// value, and the cycle still goes on to publish its report.
double measure_processor_load(const PresenceEnv& env, std::stop_token stop) {
  const auto before = env.metrics.processor_times();
  if (!before) return 100;
  if (!env.wait.wait_for(kProcessorSample, stop)) return 100;
  const auto after = env.metrics.processor_times();
  if (!after) return 100;
  return cpu_load_percent(*before, *after);
}

}  // namespace

std::string write_presence_report(const HostPresenceReport& report) {
  nlohmann::ordered_json j;
  j["preflightOnly"] = report.preflight_only;
  j["consentToHost"] = report.consent_to_host;
  j["observedAt"] = report.observed_at;
  j["freePhysicalMemoryMiB"] = report.free_physical_memory_mib;
  j["commitHeadroomMiB"] = report.commit_headroom_mib;
  j["logicalCpuCount"] = report.logical_cpu_count;
  j["cpuLoadPercent"] = finite_or_null(report.cpu_load_percent);
  j["powerSaver"] = report.power_saver;
  j["runtimeSupported"] = report.runtime_supported;
  j["transportReady"] = report.transport_ready;
  // Without a peer id the key is left out, not written as null as the numbers that are not finite
  // are.
  if (report.peer_id) j["peerId"] = *report.peer_id;
  j["backendRttMs"] = finite_or_null(report.backend_rtt_ms);
  j["worstPeerRttMs"] = finite_or_null(report.backend_rtt_ms);
  j["jitterMs"] = 0.0;
  j["packetLossPercent"] = 0.0;
  const ArtifactHashes& a = report.artifacts;
  j["artifacts"] = nlohmann::ordered_json{{"gameExe", a.game_exe},
                                          {"internalServer", a.internal_server},
                                          {"winmmProxy", a.winmm_proxy},
                                          {"transportModule", a.transport_module},
                                          {"transportRuntime", a.transport_runtime},
                                          {"admissionPublicKey", a.admission_public_key}};
  j["launcherVersion"] = config::kVersion;
  j["realmHostSessions"] = report.realm_host_sessions;
  return j.dump();
}

ArtifactHashes zero_artifact_hashes() {
  const std::string zeros(64, '0');
  return ArtifactHashes{zeros, zeros, zeros, zeros, zeros, zeros};
}

// Idle time is taken as part of kernel time, so kernel plus user is the whole and idle is
// subtracted from it. With differences of idle 600, kernel 800 and user 200 the total is 1000,
// busy is 400 and the load is 40 percent.
double cpu_load_percent(const platform::ProcessorTimes& before,
                        const platform::ProcessorTimes& after) {
  // A counter that went backwards counts as no time; the unsigned subtraction would otherwise wrap
  // to a huge value.
  const auto difference = [](std::uint64_t from, std::uint64_t to) -> std::uint64_t {
    return to > from ? to - from : 0;
  };
  const std::uint64_t idle = difference(before.idle, after.idle);
  const std::uint64_t kernel = difference(before.kernel, after.kernel);
  const std::uint64_t user = difference(before.user, after.user);
  // The sum is tested before it is made: when kernel plus user would pass the 64-bit maximum, the
  // total stays at that maximum instead of wrapping to a small number.
  const std::uint64_t total = kernel > std::numeric_limits<std::uint64_t>::max() - user
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : kernel + user;
  // Also keeps the division below from dividing by zero.
  if (total == 0) return 100;
  // Idle can exceed the total when the counters disagree; the load is then 0, not a wrapped
  // difference.
  const std::uint64_t busy = total > idle ? total - idle : 0;
  return static_cast<double>(busy) * 100.0 / static_cast<double>(total);
}

std::uint32_t count_realm_host_sessions(const std::vector<HostedSessionView>& sessions) {
  std::uint32_t count = 0;
  for (const HostedSessionView& session : sessions) {
    // A hub counts by its kind alone, a hunt needs its realm flag as well: one hub, one realm hunt
    // and one other hunt give 2.
    if (session.session_kind == SessionKind::hosted_realm_hub ||
        (session.session_kind == SessionKind::hosted_hunt && session.realm_session)) {
      ++count;
    }
  }
  return count;
}

// The row moves from idle to starting to ready, and ready needs a loaded module, a peer id and
// networking together. A peer id without networking is kept in the row while the detail still says
// starting. The check time stays empty here, since store_presence_snapshot stamps it.
PresenceSnapshot transport_snapshot_row(const TransportReadiness& status) {
  PresenceSnapshot row{
      .ready = false, .detail = std::string(kTransportIdleDetail), .peer_id = {}, .checked_at = {}};
  if (!status.loaded) return row;
  row.detail = kTransportStartingDetail;
  if (!status.peer_id) return row;
  row.peer_id = std::to_string(*status.peer_id);
  if (status.networking_ready) {
    row.ready = true;
    row.detail = kTransportReadyDetail;
  }
  return row;
}

PresenceSnapshot store_presence_snapshot(PresenceState& state, const platform::Clock& clock,
                                         bool ready, std::string peer_id, std::string detail) {
  PresenceSnapshot snapshot{.ready = ready,
                            .detail = std::move(detail),
                            .peer_id = std::move(peer_id),
                            .checked_at = logs::log_time_at(clock.now())};
  // The snapshot is complete before the lock is taken, so the settings card's reader waits only
  // for the copy. With a marked lock the earlier snapshot stays as it was, while the caller goes
  // on with the new one.
  auto stored = state.snapshot().lock();
  if (!stored.marked()) *stored = snapshot;
  return snapshot;
}

// All or nothing: one missing piece gives none, so a report carries either six real hashes or six
// rows of zeros. The checks that need no hashing come first.
std::optional<ArtifactHashes> hash_coop_files(const HostRuntimeEnv& runtime) {
  const std::optional<CoopRuntimeFiles> coop =
      runtime.coop_files ? runtime.coop_files() : std::nullopt;
  if (!coop) return std::nullopt;
  const std::optional<fs::path> exe =
      runtime.game_executable ? runtime.game_executable() : std::nullopt;
  if (!exe) return std::nullopt;
  const fs::path folder = exe->parent_path();
  // A bare file name has no parent folder, and the co-op paths joined below would then be relative
  // to the working directory.
  if (folder.empty()) return std::nullopt;
  // The folder check is optional: when none is set, the files are hashed without it.
  if (runtime.check_coop_game_files && !runtime.check_coop_game_files(folder)) return std::nullopt;
  if (runtime.install == nullptr) return std::nullopt;
  auto hashes = hash_artifacts({*exe, folder / coop->internal_server, folder / coop->loader_proxy,
                                folder / coop->transport_module, folder / coop->transport_runtime,
                                folder / coop->admission_public_key},
                               [&runtime](const fs::path& path) {
                                 return install::hash_file_cached(*runtime.install, path, true);
                               });
  if (!hashes) return std::nullopt;
  return *std::move(hashes);
}

std::expected<HostPresenceResponse, std::string> publish_host_presence(
    const backend::OfficialBackend& backend, const backend::BackendClient& client,
    std::string_view access_token, const HostPresenceReport& report) {
  const auto sent = client.send(json_post(backend::official_url(backend, kHostPresencePath),
                                          access_token, write_presence_report(report)));
  if (!sent) return std::unexpected(std::string(kPresenceUnpublished));
  if (sent->success()) {
    // A success whose body was cut off is refused before parsing, so a partial answer cannot count
    // as the backend's decision.
    if (!sent->body_complete) return std::unexpected(std::string(kPresenceMalformed));
    auto answer = read_host_presence_response(sent->body);
    if (!answer) return std::unexpected(std::string(kPresenceMalformed));
    return *answer;
  }
  return std::unexpected(rejection(*sent, kPresenceRejected));
}

// The result is false, not an error, when the cycle ends properly after the first report. True
// means that the transport was ready and the backend accepted the second report too.
std::expected<bool, std::string> report_p2p_presence(const PresenceEnv& env,
                                                     std::string_view access_token,
                                                     std::stop_token stop) {
  // Held until the function returns, through hashing, the processor sample and every request, so a
  // second caller waits for the whole cycle. The locks of the memory sample and the snapshot are
  // taken inside it.
  auto cycle = env.state.cycle_lock().lock();

  const std::optional<ArtifactHashes> hashed = hash_coop_files(env.runtime);
  const MemoryReading memory = measure_memory(env);
  const double cpu_load = measure_processor_load(env, stop);

  // The round trip: building the cycle's client and an unauthenticated status probe.
  const auto started = env.clock.steady_now();
  auto client = own_client(env.backend.settings, kPresenceConnectTimeout);
  if (!client) return std::unexpected(std::string(kPresenceClientFailed));
  (void)client->send(backend::Request{.method = backend::Method::get,
                                      .url = backend::official_url(env.backend, kStatusPath),
                                      .headers = {},
                                      .body = std::nullopt,
                                      .time_limit = kPresenceRequestLimit});
  // The probe's answer is ignored: a probe that failed still gives the time it took, and the
  // report is sent with it.
  const std::chrono::duration<double, std::milli> round_trip = env.clock.steady_now() - started;

  // With hashes this is a preflight that a second report may follow. Without them it is the only
  // report of the cycle: not a preflight, runtime unsupported and all hashes zero. The transport
  // is reported as not ready because it has not been asked yet.
  HostPresenceReport report{
      .preflight_only = hashed.has_value(),
      .consent_to_host = true,
      .observed_at = logs::log_time_at(env.clock.now()),
      .free_physical_memory_mib = memory.free_mib,
      .commit_headroom_mib = memory.commit_mib,
      .logical_cpu_count = env.metrics.logical_cpu_count(),
      .cpu_load_percent = cpu_load,
      .power_saver = env.metrics.power_saver(),
      .runtime_supported = hashed.has_value(),
      .transport_ready = false,
      .peer_id = std::nullopt,
      .backend_rtt_ms = round_trip.count(),
      .artifacts = hashed.value_or(zero_artifact_hashes()),
      .realm_host_sessions =
          env.hosted_sessions ? count_realm_host_sessions(env.hosted_sessions()) : 0,
  };
  auto first = publish_host_presence(env.backend, *client, access_token, report);
  if (!first) return std::unexpected(std::move(first.error()));
  // Leaving here keeps the stored snapshot of an earlier cycle, and the transport is not asked.
  if (!hashed || !first->artifacts_verified) return false;

  const PresenceSnapshot row = transport_snapshot_row(env.transport.transport_readiness());
  const PresenceSnapshot stored =
      store_presence_snapshot(env.state, env.clock, row.ready, row.peer_id, row.detail);
  // The second report reuses the memory, load, round trip and hashes of the first; only the
  // preflight flag, the transport's state, the peer id and the time change.
  report.preflight_only = false;
  report.transport_ready = stored.ready;
  if (!stored.peer_id.empty()) report.peer_id = stored.peer_id;
  report.observed_at = logs::log_time_at(env.clock.now());
  auto second = publish_host_presence(env.backend, *client, access_token, report);
  if (!second) return std::unexpected(std::move(second.error()));
  // The backend verified the files a moment ago and no longer does, so the cycle ends with an
  // error. The snapshot stored above stays, and the card keeps showing it.
  if (!second->artifacts_verified) return std::unexpected(std::string(kPresencePolicyChanged));
  return stored.ready;
}

// The id becomes part of a request path, so characters such as "/", "?" and "%" are refused here.
// The positions of the hyphens are not looked at.
bool is_host_offer_id(std::string_view offer_id) {
  if (offer_id.size() != 36) return false;
  for (const char c : offer_id) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != '-') return false;
  }
  return true;
}

std::expected<void, HostOfferFailure> answer_host_offer(const backend::OfficialBackend& backend,
                                                        std::string_view access_token,
                                                        std::string_view offer_id, bool accept,
                                                        std::optional<std::string_view> reason) {
  if (!is_host_offer_id(offer_id)) {
    // Not transient: the same id would fail again however often it is sent.
    return std::unexpected(HostOfferFailure{std::string(kInvalidHostOffer), false});
  }
  auto client = own_client(backend.settings, backend::ClientOptions{}.connect_timeout);
  if (!client) {
    return std::unexpected(HostOfferFailure{std::string(kHostOfferClientFailed), true});
  }
  nlohmann::ordered_json body;
  body["accept"] = accept;
  // The key is written in both cases, as null when the caller gives no reason.
  body["reason"] = reason ? nlohmann::ordered_json(std::string(*reason)) : nullptr;
  const std::string url = backend::official_url(backend, kHostOffersPath) +
                          servers::path_segment(offer_id) + "/respond";
  const auto sent = client->send(json_post(url, access_token, body.dump()));
  if (!sent) return std::unexpected(HostOfferFailure{std::string(kHostOfferUnanswered), true});
  // The body of a success is not read; the status alone decides.
  if (sent->success()) return {};
  // The flag follows the status only, also when the sentence is the deactivation one: 429 and 503
  // may be tried again, 403 and 404 may not.
  const bool transient = sent->status == 408 || sent->status == 429 || sent->status >= 500;
  return std::unexpected(HostOfferFailure{rejection(*sent, kHostOfferRejected), transient});
}

}  // namespace ql::coop
