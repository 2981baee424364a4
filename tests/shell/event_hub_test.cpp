/*
 * Checks how the event hub routes events by their source: native events go to the native listeners
 * of that name and to the page, while events sent by the page go back to the page alone. The
 * fixture records both sides in page_ and native_, and each test compares the two after emitting.
 */
#include <gtest/gtest.h>

#include <vector>

#include "shell/event_hub.hpp"

namespace {

using nlohmann::json;

class Events : public ::testing::Test {
 protected:
  std::vector<std::pair<std::string, json>> page_;
  std::vector<json> native_;
  ql::shell::EventHub hub_{
      [this](std::string_view event, const json& payload) { page_.emplace_back(event, payload); }};
};

TEST_F(Events, NativeEventsReachNativeListenersAndThePage) {
  const int id =
      hub_.listen("deep-link://new-url", [this](const json& p) { native_.push_back(p); });
  // Records into the same vector, so an event delivered under the wrong name would show up as a
  // second entry.
  hub_.listen("other", [this](const json& p) { native_.push_back(p); });
  hub_.emit_native("deep-link://new-url", json::array({"velmora://auth/complete?code=x"}));
  EXPECT_EQ(native_, std::vector<json>{json::array({"velmora://auth/complete?code=x"})});
  ASSERT_EQ(page_.size(), 1u);
  EXPECT_EQ(page_[0].first, "deep-link://new-url");

  // Removes the native listener alone: native_ stays at 1 while page_ grows to 2.
  hub_.unlisten(id);
  hub_.emit_native("deep-link://new-url", json::array());
  EXPECT_EQ(native_.size(), 1u);
  EXPECT_EQ(page_.size(), 2u);
}

TEST_F(Events, APageCannotForgeANativeEvent) {
  hub_.listen("deep-link://new-url", [this](const json& p) { native_.push_back(p); });
  hub_.listen("window://resize", [this](const json& p) { native_.push_back(p); });
  hub_.emit_from_page("deep-link://new-url", json::array({"velmora://auth/complete?code=forged"}));
  hub_.emit_from_page("window://resize", {{"maximized", true}});
  EXPECT_TRUE(native_.empty());
  EXPECT_EQ(page_.size(), 2u);  // the page's own listeners still hear it
}

TEST_F(Events, AListenerMayUnlistenWhileBeingCalled) {
  int id = 0;
  // The listener takes id by reference because listen() returns it after the lambda is made.
  id = hub_.listen("once", [this, &id](const json& p) {
    native_.push_back(p);
    hub_.unlisten(id);
  });
  hub_.emit_native("once", 1);
  hub_.emit_native("once", 2);
  EXPECT_EQ(native_, std::vector<json>{1});
}

}  // namespace
