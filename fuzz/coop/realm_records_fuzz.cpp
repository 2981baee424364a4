// Fuzz target for the hosted realm's records (the host's realm and its join requests): no input
// may crash the readers, and a body that reads gives the same record each time.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "coop/realm/members.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ql::coop;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto mine = read_mine_view(text)) {
    const auto again = read_mine_view(text);
    if (!again || !(*again == *mine)) std::abort();
  }
  if (auto requests = read_join_requests_view(text)) {
    const auto again = read_join_requests_view(text);
    if (!again || !(*again == *requests)) std::abort();
  }
  return 0;
}
