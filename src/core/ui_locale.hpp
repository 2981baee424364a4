// The web UI's current locale as the native side knows it, and the Accept-Language header
// derived from it.
#pragma once

#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace ql::core {

// The eight locale codes in their canonical spelling; "en" is the default.
inline constexpr std::string_view kUiLocales[] = {"en", "de", "es",    "fr",
                                                  "it", "ja", "pt-BR", "ru"};

// The current code behind a reader-writer lock. It always refers to one of kUiLocales, never
// to a copy of what the web UI sent.
class UiLocale {
 public:
  std::string_view get() const {
    std::shared_lock lock(mutex_);
    return code_;
  }
  void set(std::string_view canonical) {
    std::unique_lock lock(mutex_);
    code_ = canonical;
  }

 private:
  mutable std::shared_mutex mutex_;
  std::string_view code_ = kUiLocales[0];
};

// Stores the locale when the text names one of the eight codes (surrounding Unicode white
// space removed, ASCII letters in any case); anything else changes nothing.
void apply_ui_locale(UiLocale& locale, std::string text);

// "en", or the code followed by ", en;q=0.5".
std::string accept_language(const UiLocale& locale);

}  // namespace ql::core
