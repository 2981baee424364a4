// Fuzz target for servers.json: no input may crash the strict reader, and a list that reads must
// read back the same from the text the launcher writes for it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/strict_json.hpp"
#include "servers/model/server_entry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ql;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto document = core::parse_strict_json(text, core::RepeatedMember::poisoned);
  if (!document) return 0;
  auto stored = servers::read_stored_servers(document->value);
  if (!stored) return 0;
  const auto written = servers::write_stored_servers(*stored).dump(2);
  auto again_document = core::parse_strict_json(written, core::RepeatedMember::poisoned);
  if (!again_document) std::abort();
  auto again = servers::read_stored_servers(again_document->value);
  if (!again || again->version != stored->version || again->selected_id != stored->selected_id ||
      again->servers != stored->servers)
    std::abort();
  return 0;
}
