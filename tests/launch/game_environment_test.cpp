#include "launch/game_environment.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ql::launch::filter_game_environment;
using ql::launch::game_environment;
using ::testing::ElementsAre;

TEST(GameEnvironment, TheLauncherOwnsItsFourVariablesInAnyCase) {
  for (const char* owned :
       {"VELMORA_RUNTIME_PROFILE", "velmora_runtime_profile", "Velmora_Backend_Url",
        "VELMORA_ALLOW_DAMAGE_DEBUG", "velmora_debug_damage_multiplier"}) {
    EXPECT_EQ(filter_game_environment(owned, "x"), std::nullopt) << owned;
  }
  for (const char* kept : {"VELMORA_RUNTIME_PROFILE_X", "VELMORA", "PATH", "velmora_other"}) {
    const auto entry = filter_game_environment(kept, "v=1");
    ASSERT_TRUE(entry) << kept;
    EXPECT_EQ(entry->text, std::string(kept) + "=v=1");
  }
  EXPECT_EQ(filter_game_environment("Path", "x")->sort_key, "path");
}

TEST(GameEnvironment, InheritedVariablesAreFilteredSortedAndCompleted) {
  const std::vector<std::string> inherited = {"velmora_runtime_profile=x",
                                              "VELMORA_BACKEND_URL=http://evil",
                                              "Zeta=1",
                                              "PATH=/bin",
                                              "VELMORA_ALLOW_DAMAGE_DEBUG=1",
                                              "alpha=2",
                                              "=C:=C:\\",
                                              "no-equals",
                                              "HOME=/h"};
  EXPECT_THAT(game_environment(inherited, "production", std::nullopt),
              ElementsAre("=C:=C:\\", "alpha=2", "HOME=/h", "PATH=/bin",
                          "VELMORA_RUNTIME_PROFILE=production", "Zeta=1"));
  EXPECT_THAT(game_environment({"a=1"}, "development", "http://127.0.0.1:8080"),
              ElementsAre("a=1", "VELMORA_BACKEND_URL=http://127.0.0.1:8080",
                          "VELMORA_RUNTIME_PROFILE=development"));
}

}  // namespace
