/*
 * Publishes one signed release on two channels of a fake backend and prepares the game folder it
 * installs into. The constructor does the publishing, so a test only has to call put_game for the
 * files on disk and env for settings aimed at that backend. Those settings point at the fixture's
 * own tokens and diagnostics, so the fixture must outlive them.
 */
#include "tests/runtime/runtime_updates_support.hpp"

#include "core/base64.hpp"
#include "tests/runtime/install_support.hpp"

namespace ql::testing {

namespace {
std::vector<std::uint8_t> bytes(const std::string& text) {
  return {text.begin(), text.end()};
}
}  // namespace

RuntimeReleaseFixture::RuntimeReleaseFixture() {
  fake.add_routes(releases.routes());
  // Signs with the key whose public half env() hands out; otherwise every install would end in a
  // signature refusal.
  const RuntimeSigner sign = [this](std::span<const std::uint8_t> data) {
    return core::encode_base64(signer.sign(data));
  };
  releases.publish("beta", release(), sign);
  releases.publish("stable", release(), sign);
}

RuntimeReleaseContent RuntimeReleaseFixture::release() const {
  return RuntimeReleaseContent{.version = "2.0.0",
                               .target_changelist = 647472,
                               .main = bytes(new_file("Velmora.dll")),
                               .extras = {{"winmm.dll", bytes(new_file("winmm.dll"))}}};
}

void RuntimeReleaseFixture::put_game(bool with_runtime_files) {
  std::filesystem::create_directories(game);
  write_text(exe, "game");
  if (!with_runtime_files) return;
  for (const char* name : {"Velmora.dll", "winmm.dll"}) write_text(game / name, old_file(name));
}

std::string RuntimeReleaseFixture::installed(const std::string& name) const {
  return std::filesystem::exists(game / name) ? read_text(game / name) : "<none>";
}

RuntimeUpdateEnv RuntimeReleaseFixture::env(bool game_running) {
  RuntimeUpdateEnv env;
  env.feed.official_url = fake.url();
  env.feed.extra_ca_pem = FakeBackend::ca_pem();
  env.feed.diagnostics = &diagnostics;
  env.tokens = &tokens;
  env.public_key = signer.public_key_base64();
  // Gives the fixed answer for whatever path is asked.
  env.game_or_server_running = [game_running](const std::filesystem::path&) {
    return std::expected<bool, std::string>(game_running);
  };
  return env;
}

}  // namespace ql::testing
