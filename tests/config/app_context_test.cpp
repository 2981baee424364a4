/*
 * Checks the application context that build_app_context makes from settings: window, content
 * policies, identity, plugins, updater and icon. The context helper sets the backend address and
 * the updater key and leaves the other settings at their defaults. The backend address runs
 * through several results: it appears in both policies and in the update endpoint, and one without
 * an origin makes building throw.
 */
#include <gtest/gtest.h>

#include "config/app_context.hpp"

namespace {

ql::config::AppContext context(std::string backend = "https://backend.example.test") {
  ql::config::Settings settings;
  settings.backend.official_url = std::move(backend);
  settings.shell.updater_pubkey = "cHVia2V5";
  return ql::config::build_app_context({}, settings);
}

TEST(AppContext, WindowMainIsUndecoratedAtItsFixedSize) {
  const auto ctx = context();
  ASSERT_EQ(ctx.config.windows.size(), 1u);
  const auto* main = ctx.window("main");
  // window() answers an unknown label with a null pointer, so this has to hold before the fields
  // are read.
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->title, "Quellmark Launcher");
  EXPECT_EQ(main->url, "index.html");
  EXPECT_EQ(main->width, 1120);
  EXPECT_EQ(main->height, 700);
  EXPECT_EQ(main->min_width, 960);
  EXPECT_EQ(main->min_height, 600);
  EXPECT_FALSE(main->decorations);
  EXPECT_TRUE(main->resizable && main->visible && main->focus && main->create);
  EXPECT_FALSE(main->maximized || main->fullscreen || main->center || main->always_on_top);
  EXPECT_EQ(ctx.window("other"), nullptr);
}

TEST(AppContext, PoliciesOrderTheBackendOriginPerBuild) {
  const auto ctx = context("https://backend.example.test");
  // The two policy texts differ just in where two addresses stand: the local one comes first in
  // csp, the backend in dev_csp. Comparing the exact text is what makes the order count.
  EXPECT_EQ(ql::config::csp_text(ctx.config.security.csp),
            "default-src 'self'; connect-src 'self' ipc: http://ipc.localhost "
            "http://127.0.0.1:3000 https://backend.example.test; style-src 'self' "
            "'unsafe-inline'; img-src 'self' data:; script-src 'self'");
  EXPECT_EQ(ql::config::csp_text(ctx.config.security.dev_csp),
            "default-src 'self'; connect-src 'self' ipc: http://ipc.localhost "
            "https://backend.example.test http://127.0.0.1:3000; style-src 'self' "
            "'unsafe-inline'; img-src 'self' data:; script-src 'self'");
}

TEST(AppContext, IdentityPackageAndPlugins) {
  const auto ctx = context();
  EXPECT_EQ(ctx.config.identity.identifier, "games.velmora.launcher");
  EXPECT_EQ(ctx.config.identity.version, "0.1.79");
  EXPECT_EQ(ctx.package.version, (ql::config::PackageInfo::Version{0, 1, 79}));
  EXPECT_EQ(ctx.package.description,
            "Velmora launcher \u2014 sign in, verify your install, and play Quellmark");
  // ctx is const, so the brackets do not add a missing key; the whole path must already exist.
  EXPECT_EQ(ctx.config.plugins["deep-link"]["desktop"]["schemes"],
            nlohmann::json::array({"velmora"}));
  const auto updater = ctx.updater();
  // The placeholders stay unfilled in the context; update_check_url puts the values in later.
  EXPECT_EQ(updater.endpoints,
            std::vector<std::string>{"https://backend.example.test/launcher/v1/updates/"
                                     "{{target}}/{{arch}}/{{current_version}}"});
  EXPECT_EQ(updater.pubkey, "cHVia2V5");
  EXPECT_EQ(updater.windows_install_mode, "passive");
  EXPECT_EQ(ctx.permissions.allowed.size(), 109u);
}

TEST(AppContext, UpdateChecksAskTheOfficialBackendForThisBuild) {
  const auto updater = context().updater();
  EXPECT_EQ(ql::config::update_check_url(updater.endpoints.at(0), "windows", "x86_64", "0.1.79"),
            "https://backend.example.test/launcher/v1/updates/windows/x86_64/0.1.79");
  // The plain http template gives no URL at all, where the https one above is filled in.
  EXPECT_EQ(ql::config::update_check_url("http://backend.example.test/u/{{target}}", "windows",
                                         "x86_64", "0.1.79"),
            std::nullopt);
}

TEST(AppContext, WindowIconIsARoundEmblemOnTransparency) {
  const auto icon = context().default_window_icon;
  // The icon is 16 pixels wide with four bytes a pixel, alpha last. For (8, 8) the index is (8 *
  // 16 + 8) * 4 + 3 = 547.
  auto alpha = [&](int x, int y) { return icon[static_cast<std::size_t>((y * 16 + x) * 4 + 3)]; };
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(15, 15), 0);
  EXPECT_EQ(alpha(8, 8), 255);
  EXPECT_GT(alpha(0, 8), 0);  // a partly covered edge pixel
  EXPECT_LT(alpha(0, 8), 255);
}

TEST(AppContext, ABackendAddressWithoutOriginFailsTheBuild) {
  EXPECT_THROW(context("not a url"), std::runtime_error);
}

TEST(AppContext, VersionsParseOnlyAsThreePlainNumbers) {
  EXPECT_EQ(ql::config::parse_version("0.1.79"), (ql::config::PackageInfo::Version{0, 1, 79}));
  // Covers the empty text, too few and too many parts, a leading zero, a suffix, letters and an
  // empty part. A single 0 is accepted, as 0.1.79 shows, but 01 is not.
  for (const char* bad : {"", "1.2", "1.2.3.4", "01.2.3", "1.2.3-rc1", "a.b.c", "1..3"})
    EXPECT_FALSE(ql::config::parse_version(bad).has_value()) << bad;
}

}  // namespace
