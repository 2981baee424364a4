// Fuzz target for the server address and name rules: an accepted address is already in its
// normal form (it is accepted again unchanged), holds only scheme, host and port, and names are
// accepted again as they were given back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "servers/model/rules.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ql::servers;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto address = validate_server_address(text)) {
    const auto again = validate_server_address(*address);
    if (!again || *again != *address) std::abort();
    if (!address->starts_with("http://") && !address->starts_with("https://")) std::abort();
    const std::string_view rest = std::string_view(*address).substr(address->find("://") + 3);
    if (rest.find_first_of("/?#@\\") != std::string_view::npos) std::abort();
  }
  for (auto check : {validate_server_name, validate_realm_name}) {
    if (auto name = check(text)) {
      const auto again = check(*name);
      if (!again || *again != *name) std::abort();
    }
  }
  if (auto key = check_realm_host_key(text)) (void)host_key_fingerprint(*key);
  (void)is_valid_host_name(text);
  return 0;
}
