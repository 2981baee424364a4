/*
 * Covers how a locale code sent by the web UI is normalised, stored and turned into an
 * Accept-Language value. apply_ui_locale changes the UiLocale only for a recognised code, and
 * accept_language then derives the header text from whatever is stored.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/ui_locale.hpp"
#include "testing/support/param_name.hpp"

namespace {

using ql::core::UiLocale;

struct LocaleCase {
  std::string sent;
  std::string stored;  // after starting from "de"
  std::string accept_language;
};

class ApplyUiLocale : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(ApplyUiLocale, StoresOnlyTheEightCodes) {
  UiLocale locale;
  // Starting from "de", which is not the default, lets a row tell an ignored code from one that
  // reset the locale to "en".
  ql::core::apply_ui_locale(locale, "de");
  ql::core::apply_ui_locale(locale, GetParam().sent);
  EXPECT_EQ(locale.get(), GetParam().stored);
  EXPECT_EQ(ql::core::accept_language(locale), GetParam().accept_language);
}

// Trimming and ASCII case folding come before the match, and the stored code has its canonical
// spelling: "PT-br\t" becomes "pt-BR". English stands alone in the header; other locales add
// English at q=0.5.
INSTANTIATE_TEST_SUITE_P(
    Cases, ApplyUiLocale,
    ::testing::Values(
        LocaleCase{"en", "en", "en"}, LocaleCase{"EN", "en", "en"},
        LocaleCase{" eN\t\n", "en", "en"}, LocaleCase{"PT-br\t", "pt-BR", "pt-BR, en;q=0.5"},
        LocaleCase{"ja", "ja", "ja, en;q=0.5"}, LocaleCase{"Ru", "ru", "ru, en;q=0.5"},
        LocaleCase{"fr", "fr", "fr, en;q=0.5"}, LocaleCase{"it", "it", "it, en;q=0.5"},
        LocaleCase{"es", "es", "es, en;q=0.5"},
        // Non-ASCII white space (no-break space, ideographic space) is trimmed too.
        LocaleCase{"\u00A0fr\u3000", "fr", "fr, en;q=0.5"},
        // Ignored: the locale stays "de".
        LocaleCase{"pt", "de", "de, en;q=0.5"}, LocaleCase{"pt_BR", "de", "de, en;q=0.5"},
        LocaleCase{"pt-PT", "de", "de, en;q=0.5"}, LocaleCase{"en-US", "de", "de, en;q=0.5"},
        LocaleCase{"english", "de", "de, en;q=0.5"}, LocaleCase{"zz", "de", "de, en;q=0.5"},
        LocaleCase{"", "de", "de, en;q=0.5"}, LocaleCase{"xx", "de", "de, en;q=0.5"},
        // A single 2-byte non-ASCII character never matches.
        LocaleCase{"\u00E9", "de", "de, en;q=0.5"},
        // Non-ASCII upper case is not folded.
        LocaleCase{"\u0130t", "de", "de, en;q=0.5"}),
    [](const auto& info) { return ql::testing::param_name(info.param.sent, info.index); });

TEST(UiLocale, IsEnglishBeforeTheWebUiSendsOne) {
  UiLocale locale;
  EXPECT_EQ(locale.get(), "en");
  EXPECT_EQ(ql::core::accept_language(locale), "en");
}

TEST(UiLocale, KeepsAReferenceToTheConstantCodeNotTheSentText) {
  UiLocale locale;
  std::string sent = "JA";
  ql::core::apply_ui_locale(locale, sent);
  // Comparing addresses, not text, proves that the view does not point into the caller's string,
  // which may be gone later. The index ties this test to the order of kUiLocales.
  EXPECT_EQ(locale.get().data(), ql::core::kUiLocales[5].data());
}

}  // namespace
