// Fuzz target for the signed artifact manifest's readers: the envelope, the payload, the stored
// rollback state and the whole verification of an answer body. No input may crash them, a
// rollback state must read back equal from what its writer writes, and nothing verifies
// without a signature by the ring's key.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/base64.hpp"
#include "runtime/manifest_verification.hpp"
#include "runtime/signed_manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ql::runtime;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  (void)read_zodud_envelope(text);
  (void)read_zodud_payload(text);
  (void)ql::core::decode_base64(text);
  if (auto maximum = read_rollback_state(text)) {
    if (read_rollback_state(write_rollback_state(*maximum)) != maximum) std::abort();
  }

  // A ring key whose private half nobody has (a point of large order).
  static const std::array<ql::config::RuntimeSettings::ManifestKey, 3> ring = {{
      {"runtime-2026-01", "AwAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="},
      {"zodud-2026-10", "not a key"},
      {"velmora-guard-2026-10", "AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="},
  }};
  const auto now = std::chrono::sys_days(std::chrono::year(2026) / 6 / 1);
  if (verify_signed_manifest(text, ring, {"stable", "0.1.79", now})) std::abort();
  return 0;
}
