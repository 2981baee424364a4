// Deep links of the launcher's scheme ("velmora://auth/complete?code=..."), which end the Discord
// flows in the browser. They arrive by three roads: the arguments of the first start, the
// deep-link event while the launcher runs, and the hand-over of a second start.
//
// A link of the auth or link kind is acted on only while a Discord flow of that kind, started by
// this launcher, is pending; an unsolicited one is ignored and logged without its query. Each
// flow acts once, so a URL that arrives by two roads is acted on once. Links of other schemes,
// hosts or paths are dropped without a trace.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/marked_lock.hpp"

namespace ql::auth {

class ProviderFlows;

// Where the running launcher's deep links come from (the desktop shell).
class DeepLinkSource {
 public:
  virtual ~DeepLinkSource() = default;
  // Calls `handler` with the payload of every "deep-link://new-url" event.
  virtual void listen(std::function<void(const nlohmann::json&)> handler) = 0;
  // The deep links the launcher was started with; none when there are none.
  virtual std::optional<std::vector<std::string>> launch_urls() = 0;
};

// The deep links' state, one per process, created by the composition root; the flows and the
// source are attached once they exist. Links that arrive before are kept (a few) and routed then.
struct DeepLinkInbox {
  // The last URLs handed to handle_deep_link, in order (a few; memory only).
  core::MarkedLock<std::vector<std::string>> received;
  core::MarkedLock<std::vector<std::string>> waiting;
  std::atomic<ProviderFlows*> flows{nullptr};
  std::atomic<DeepLinkSource*> source{nullptr};
};
void attach_deep_links(DeepLinkInbox& inbox, ProviderFlows& flows, DeepLinkSource& source);

// One parsed link of the launcher's scheme.
struct DeepLink {
  std::string host;
  std::string path;
  std::optional<std::string> code;  // the first `code` pair, decoded
};
std::optional<DeepLink> parse_deep_link(std::string_view url);

// Takes one deep link (any absolute URL).
void handle_deep_link(DeepLinkInbox& inbox, const std::string& url);
// The payload of "deep-link://new-url": a JSON array of URL strings (or its text); anything else
// is ignored whole.
void on_deep_link_event(DeepLinkInbox& inbox, const nlohmann::json& payload);

// The URLs handed to handle_deep_link lately, in order.
std::vector<std::string> received_deep_links(DeepLinkInbox& inbox);

// What the setup hook asks of the accounts, in this order: subscribe to deep links handed to
// the running launcher, then hand over the ones it was started with (so a link that arrives
// during start-up is not lost between the two).
class DeepLinkHooks {
 public:
  virtual ~DeepLinkHooks() = default;
  virtual void register_deep_link_listener() = 0;
  virtual void handle_launch_deep_links() = 0;
};

// The hooks over an inbox and its attached source.
class DeepLinkRouter final : public DeepLinkHooks {
 public:
  explicit DeepLinkRouter(DeepLinkInbox& inbox) : inbox_(inbox) {}
  void register_deep_link_listener() override;
  void handle_launch_deep_links() override;

 private:
  DeepLinkInbox& inbox_;
};

}  // namespace ql::auth
