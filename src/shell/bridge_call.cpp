/*
 * Checks a posted message step by step and yields either a call or a refusal. The key is compared
 * before the id is read, so a parsed message with a wrong key gets a refusal without an id. Once
 * the id is known, later refusals carry it and the page can match the answer to its call.
 */
#include "shell/bridge_call.hpp"

#include <array>
#include <charconv>
#include <limits>
#include <span>

#include "core/hex.hpp"
#include "core/json_args.hpp"
#include "platform/random.hpp"

namespace ql::shell {
namespace {

constexpr std::string_view kUnreadable =
    "The call could not be read: its text is not valid (for example a lone UTF-16 surrogate).";

// The id of a message that is not valid JSON, when the message starts as the bridge writes it:
// {"key":"<key>","id":<digits>,
std::optional<std::int64_t> leading_id(std::string_view text, std::string_view key) {
  // The match is byte for byte, so other spacing or key order yields no id. For key k, the text
  // {"key":"k","id":42,"cmd" gives 42.
  const std::string head = "{\"key\":\"" + std::string(key) + "\",\"id\":";
  if (key.empty() || !text.starts_with(head)) return std::nullopt;
  text.remove_prefix(head.size());
  std::int64_t id = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  // The comma proves that the number is complete: text cut off after 42 could have been the start
  // of 425, so it gives no id.
  if (ec != std::errc() || end == text.data() || end == text.data() + text.size() || *end != ',')
    return std::nullopt;
  return id;
}

}  // namespace

std::expected<BridgeCall, BridgeRefusal> read_bridge_call(std::string_view text,
                                                          std::string_view key) {
  // With exceptions turned off, bad JSON comes back as a discarded value, and the id is then
  // recovered from the raw text.
  const auto message = nlohmann::json::parse(text, nullptr, false);
  if (message.is_discarded())
    return std::unexpected(BridgeRefusal{leading_id(text, key), std::string(kUnreadable)});
  if (!message.is_object()) return std::unexpected(BridgeRefusal{std::nullopt, "not a call"});
  const auto given = message.find("key");
  // An empty key refuses everything, even a message whose own key is an empty string.
  if (key.empty() || given == message.end() || !given->is_string() ||
      given->get_ref<const std::string&>() != key)
    return std::unexpected(BridgeRefusal{std::nullopt, "not from the bridge"});
  const auto id = message.find("id");
  // Unsigned values also count as integers, so the upper bound is tested before the conversion:
  // 9223372036854775807 passes and one more is refused instead of turning negative. A fraction
  // such as 1.5 is no integer.
  if (id == message.end() || !id->is_number_integer() ||
      (id->is_number_unsigned() &&
       id->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())))
    return std::unexpected(BridgeRefusal{std::nullopt, "a call without an id"});

  BridgeCall call;
  call.id = id->get<std::int64_t>();
  const auto cmd = message.find("cmd");
  auto name = cmd == message.end()
                  ? std::expected<std::string, std::string>(std::unexpected("command name missing"))
                  : core::read_json_string(*cmd);
  if (!name)
    return std::unexpected(BridgeRefusal{call.id, "The call has no command name: " + name.error()});
  call.cmd = std::move(*name);
  if (const auto bytes = message.find("bytes"); bytes != message.end()) {
    auto flag = core::read_json_boolean(*bytes);
    if (!flag)
      return std::unexpected(
          BridgeRefusal{call.id, "The call's payload kind could not be read: " + flag.error()});
    call.bytes = *flag;
  }
  const auto args = message.find("args");
  // Missing args become an empty object, but a given value is passed on whatever its type, so
  // commands must check it.
  call.args = args == message.end() ? nlohmann::json::object() : *args;
  return call;
}

std::string new_bridge_key() {
  std::array<std::uint8_t, 16> bytes{};
  if (!platform::fill_random(std::as_writable_bytes(std::span(bytes))))
    return {};  // no key: the bridge then takes no call at all
  return core::to_lower_hex(bytes);
}

}  // namespace ql::shell
