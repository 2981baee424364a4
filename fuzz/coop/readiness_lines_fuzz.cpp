// Fuzz target for the transport module's readiness lines: no line may crash the checks, and a
// port they accept is never 0 where a port is required.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "coop/signal_pump.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ql::coop;
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  for (const bool relay_only : {false, true}) {
    for (const std::string_view state : {"ROUTE_READY", "HOST_READY"}) {
      if (auto port = parse_join_readiness(line, state, relay_only, true); port && *port == 0)
        std::abort();
      if (auto port = parse_join_readiness(line, state, relay_only, false); port && *port != 0)
        std::abort();
      if (auto port = parse_transport_readiness(line, state, relay_only); port && *port == 0)
        std::abort();
    }
  }
  return 0;
}
