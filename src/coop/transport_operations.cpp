/*
 * Forwards session calls to the loaded ICE transport, keeping no state of its own. Each function
 * asks the TransportModule for its operations afresh, so a shut-down or absent module shows up at
 * the next call. The local shared pointer holds the library loaded until the call returns, even if
 * a shutdown runs meanwhile. Starts and the ready wait pass on the sentence saying why there are
 * no operations; the other calls fall back to false, -1 or nothing.
 */
#include "coop/transport_operations.hpp"

#include <utility>

namespace ql::coop {

std::expected<std::int32_t, std::string> start_ice_host(
    TransportModule& module, const std::filesystem::path& admission_key,
    const std::filesystem::path& bridge_config, const std::filesystem::path& capability,
    const std::optional<std::filesystem::path>& ticket,
    const std::filesystem::path& transport_secret) {
  auto ops = module.ice_transport_ops();
  if (!ops) return std::unexpected(std::move(ops.error()));
  // Stays none without a ticket, so the module sees an absent value and not an empty text.
  std::optional<std::string> fourth;
  if (ticket) {
    auto text = path_to_module_text(*ticket);
    if (!text) return std::unexpected(std::move(text.error()));
    fourth = std::move(*text);
  }
  std::vector<std::string> texts;
  // The secret lands at index 3 but is the fifth argument of start_host, because the optional
  // ticket goes in between. A path holding a NUL returns here, before any session is started.
  for (const auto* path : {&admission_key, &bridge_config, &capability, &transport_secret}) {
    auto text = path_to_module_text(*path);
    if (!text) return std::unexpected(std::move(text.error()));
    texts.push_back(std::move(*text));
  }
  return (*ops)->start_host(texts[0], texts[1], texts[2], fourth, texts[3]);
}

std::expected<std::int32_t, std::string> start_ice_join(TransportModule& module,
                                                        const std::filesystem::path& first,
                                                        const std::filesystem::path& second,
                                                        const std::filesystem::path& third,
                                                        const std::filesystem::path& fourth) {
  auto ops = module.ice_transport_ops();
  if (!ops) return std::unexpected(std::move(ops.error()));
  std::vector<std::string> texts;
  for (const auto* path : {&first, &second, &third, &fourth}) {
    auto text = path_to_module_text(*path);
    if (!text) return std::unexpected(std::move(text.error()));
    texts.push_back(std::move(*text));
  }
  return (*ops)->start_join(texts[0], texts[1], texts[2], texts[3]);
}

std::expected<IceReady, std::string> wait_ice_ready(TransportModule& module, std::int32_t session,
                                                    std::chrono::nanoseconds timeout) {
  auto ops = module.ice_transport_ops();
  if (!ops) return std::unexpected(std::move(ops.error()));
  // A wait of 1.5 s is passed as 1500; one of 50 days is 4320000000 ms, too big for 32 bits, and
  // is passed as 4294967295.
  ReadyOutcome outcome = (*ops)->wait_ready(session, transport_timeout_milliseconds(timeout));
  switch (outcome.kind) {
    case ReadyOutcome::Kind::ready:
      return IceReady{.kind = IceReady::Kind::ready, .line = std::move(outcome.text)};
    case ReadyOutcome::Kind::timed_out:
      // Running out of time is a result and not an error, so the caller can tell it from a failed
      // connection.
      return IceReady{.kind = IceReady::Kind::timed_out};
    case ReadyOutcome::Kind::failed:
      break;
  }
  return std::unexpected(failed_before_ready_sentence(outcome.text, outcome.code));
}

bool ice_session_running(TransportModule& module, std::int32_t session) {
  auto ops = module.ice_transport_ops();
  // False also covers a module that is not available, not just a session that has ended.
  return ops && (*ops)->session_running(session);
}

bool stop_ice_session(TransportModule& module, std::int32_t session) {
  auto ops = module.ice_transport_ops();
  return ops && (*ops)->stop_session(session);
}

std::int32_t ice_last_result(TransportModule& module, std::int32_t session) {
  auto ops = module.ice_transport_ops();
  // -1 stands in when there are no operations to ask.
  return ops ? (*ops)->last_session_result(session) : -1;
}

bool submit_ice_signal(TransportModule& module, std::int32_t session,
                       const std::string& sender_account, const std::string& kind,
                       const std::string& data) {
  auto ops = module.ice_transport_ops();
  return ops && (*ops)->submit_signal(session, sender_account, kind, data);
}

bool add_hub_peer(TransportModule& module, std::int32_t session, const std::string& account,
                  std::uint64_t peer_id, const std::string& transport_key) {
  auto ops = module.ice_transport_ops();
  return ops && (*ops)->add_peer(session, account, peer_id, transport_key);
}

void remove_hub_peer(TransportModule& module, std::int32_t session, const std::string& account) {
  auto ops = module.ice_transport_ops();
  // The result is dropped, so the caller does not learn whether the peer was removed.
  if (ops) (void)(*ops)->remove_peer(session, account, "not_expected");
}

}  // namespace ql::coop
