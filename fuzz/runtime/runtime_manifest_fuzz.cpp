// Fuzz target for the runtime release readers (the feed's runtime manifest and a server's
// release answer) and the rules applied to what they hold: no input may crash them, and no
// extra file name that passes the name rule may leave the runtime folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "runtime/file_verification.hpp"
#include "runtime/runtime_manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ql::runtime;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)read_server_runtime_release(text);
  const auto manifest = read_runtime_manifest(text);
  if (!manifest) return 0;
  for (const ExtraFile& extra : manifest->extra_files) {
    if (check_extra_file_name(extra.name) &&
        (extra.name.find('/') != std::string::npos || extra.name.find('\\') != std::string::npos ||
         extra.name.find("..") != std::string::npos)) {
      std::abort();
    }
    (void)is_approved_runtime_url(extra.url, "https://launcher.velmoragames.com");
  }
  (void)is_approved_runtime_url(manifest->url, "https://launcher.velmoragames.com");
  return 0;
}
