// A second start's hand-over message, and each argument's URL check.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/second_instance.hpp"
#include "shell/single_instance.hpp"

// No result is compared. Arguments of a message that parsed are checked one by one, and the raw
// bytes then reach the same check even when parsing refuses them.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto message = ql::shell::parse_instance_message(text))
    for (const auto& arg : message->args) (void)ql::app::parses_as_absolute_url(arg);
  (void)ql::app::parses_as_absolute_url(text);
  return 0;
}
