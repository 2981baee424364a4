// Fuzz target for the co-op record families (control poll answers, host presence, the stored
// host settings, session bootstraps, transport configurations and peer lists): no input may
// crash the readers, and the stored host settings read back the same from what is written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "coop/control_records.hpp"
#include "coop/session_records.hpp"
#include "coop/transport_records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ql::coop;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto envelope = read_control_envelope(text)) {
    const auto again = read_control_envelope(text);
    if (!again || !(*again == *envelope)) std::abort();
  }
  (void)read_host_presence_response(text);
  if (auto settings = read_p2p_host_settings(text)) {
    const auto again = read_p2p_host_settings(write_p2p_host_settings(*settings));
    if (!again || !(*again == *settings)) std::abort();
  }
  (void)read_host_bootstrap(text);
  (void)read_join_bootstrap(text);
  (void)read_transport_config(text);
  if (auto peers = read_peer_list(text)) {
    const auto again = read_peer_list(text);
    if (!again || !(*again == *peers)) std::abort();
  }
  return 0;
}
