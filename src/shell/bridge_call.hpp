// One call as the page's bridge script posts it to the script message handler:
// {"key": "<the bridge's key>", "id": n, "cmd": "<name>", "bytes": false, "args": {...}}.
// The key is a random value that only the script injected into the main frame holds, so a
// message posted from any other frame, or by hand, is not a call. Every message that carries
// the key and an id is a call and gets exactly one answer: either it is read, or it is refused
// with a sentence for that id.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ql::shell {

struct BridgeCall {
  std::int64_t id = 0;
  std::string cmd;
  bool bytes = false;
  nlohmann::json args;
};

struct BridgeRefusal {
  std::optional<std::int64_t> id;  // the call to answer; none when the message is no call
  std::string error;
};

[[nodiscard]] std::expected<BridgeCall, BridgeRefusal> read_bridge_call(std::string_view text,
                                                                        std::string_view key);

// A fresh random key for one bridge (32 hex digits).
std::string new_bridge_key();

}  // namespace ql::shell
