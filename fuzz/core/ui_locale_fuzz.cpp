// Fuzz target: the UI locale text the web UI sends. Whatever arrives, the stored locale stays
// one of the eight codes, and the Accept-Language header is one of its two forms.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/ui_locale.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ql::core::UiLocale locale;
  ql::core::apply_ui_locale(locale, std::string(reinterpret_cast<const char*>(data), size));
  const auto code = locale.get();
  if (std::ranges::find(ql::core::kUiLocales, code) == std::end(ql::core::kUiLocales)) {
    __builtin_trap();
  }
  const std::string header = ql::core::accept_language(locale);
  if (header != (code == "en" ? std::string("en") : std::string(code) + ", en;q=0.5")) {
    __builtin_trap();
  }
  return 0;
}
