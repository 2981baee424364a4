// Fuzz target for realm-host-limits.json: no input may crash the reader, and a record that reads
// reads back the same from the text the launcher writes for it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "coop/realm/limits_store.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ql::coop;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto limits = read_stored_limits(text);
  if (!limits) return 0;
  std::string written;
  try {
    written = stored_limits_text(*limits);
  } catch (const nlohmann::json::exception&) {
    return 0;  // a server id that is not UTF-8 is never written
  }
  const auto again = read_stored_limits(written);
  if (!again || *again != *limits) std::abort();
  return 0;
}
