// Fuzz target for the minisign readers: signature files and public key files. No input may
// crash them, and no input verifies under a key whose private half nobody has.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "runtime/minisign.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ql::runtime;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)read_minisign_public_key(text);
  (void)minisign_public_key_from_setting(text);
  // "Ed", key id 0102030405060708, the point of y = 3.
  static const auto key = read_minisign_public_key(
      "untrusted comment: k\nRWQBAgMEBQYHCAMAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n");
  if (!key) std::abort();
  if (read_minisign_signature(text) && verify_minisign(*key, text, {data, size})) std::abort();
  return 0;
}
