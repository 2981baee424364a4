// The rules that every piece of server data the player types, or that the realm directory sends,
// passes before the launcher stores or uses it. Each rule is a pure function: the cleaned value,
// or one English sentence for the player.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "backend/target.hpp"
#include "servers/model/server_entry.hpp"

namespace ql::servers {

// The example address quoted by the address sentences (the web UI's English texts use it too).
inline constexpr std::string_view kExampleAddress = "https://realm.example.net";

inline constexpr std::string_view kAddressDisallowedChars =
    "The server address contains characters that are not allowed.";
inline constexpr std::string_view kAddressNeedsScheme =
    "The server address must start with https:// (http:// is allowed only for localhost).";
inline constexpr std::string_view kAddressBadScheme =
    "Only https:// addresses are allowed (http:// only for localhost).";
inline constexpr std::string_view kAddressNoHost = "The server address has no host.";
inline constexpr std::string_view kAddressInvalid = "That server address is not valid.";
inline constexpr std::string_view kAddressBadPort = "The server port must be between 1 and 65535.";
inline constexpr std::string_view kAddressHttpOnlyLoopback =
    "Only https:// addresses are allowed. http:// works only for localhost, 127.0.0.1 and [::1].";
inline constexpr std::string_view kAddressIpNotServer = "That IP address cannot be a server.";
inline constexpr std::string_view kAddressBadHostName = "That host name is not valid.";
inline constexpr std::string_view kNameEmpty = "Enter a name for the server.";
inline constexpr std::string_view kNameTooLong = "Server names are at most 40 characters.";
inline constexpr std::string_view kNameDisallowedChars =
    "The server name contains characters that are not allowed.";
inline constexpr std::string_view kRealmNameRule =
    "A realm name uses 3 to 24 lowercase letters, digits or hyphens, for example ember-hold.";
inline constexpr std::string_view kHostKeyRefused =
    "The realm directory sent a host key this launcher does not accept.";
inline constexpr std::string_view kEntryInvalidId = "That server has an invalid id.";
inline constexpr std::string_view kEntryInvalidAddress = "That server's address is not valid.";
inline constexpr std::string_view kOfficialAddress =
    "That is the official Velmora Games address. Use the built-in official server instead.";

// "Enter the server address, for example <example>."
std::string address_empty_sentence();
// "Use only the scheme, host and optional port, like <example> or <example>:8443 (...)."
std::string address_only_origin_sentence();

// The normalised address (scheme "://" host [":" port]) or the sentence of the first rule broken.
[[nodiscard]] std::expected<std::string, std::string> validate_server_address(
    std::string_view text);
bool is_valid_host_name(std::string_view text);
// Whether a normalised address is the official backend's (`official_url` normalised).
bool is_official_address(std::string_view address, std::string_view official_url);

[[nodiscard]] std::expected<std::string, std::string> validate_server_name(std::string_view text);
[[nodiscard]] std::expected<std::string, std::string> validate_realm_name(std::string_view text);
[[nodiscard]] std::expected<std::string, std::string> check_realm_host_key(std::string_view text);
// The key as shown to the player: first 8, "…", last 8 characters when longer than 16.
std::string host_key_fingerprint(std::string_view key);

// 1 to 40 characters, each a-z, 0-9 or "-", and not "official".
bool is_valid_stored_id(std::string_view id);

// The custom target of a valid local server; none for other kinds; a sentence for a local
// server whose id or address is not as stored entries must be.
[[nodiscard]] std::expected<std::optional<backend::BackendTarget>, std::string>
validate_server_entry(const ServerEntry& entry, std::string_view official_url);

}  // namespace ql::servers
