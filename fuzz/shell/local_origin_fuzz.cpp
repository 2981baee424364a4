// Request paths of the local origin against the embedded web UI: every path gets an asset, and
// only HTML answers carry the policy.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/app_context.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const ql::config::AppContext context = [] {
    ql::config::Settings settings;
    settings.backend.official_url = "https://backend.example.test";
    return ql::config::build_app_context(ql::config::embedded_web_assets(), settings);
  }();
  const auto answer = ql::config::serve_asset(context, {reinterpret_cast<const char*>(data), size});
  if (!context.assets.contains(answer.asset_path)) __builtin_trap();
  if (answer.csp.has_value() != answer.asset_path.ends_with(".html")) __builtin_trap();
  return 0;
}
