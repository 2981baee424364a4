// Who may join the hosted realm: adding a player by user name, removing (kicking), banning and
// unbanning a member, approving or denying a join request, listing the pending requests and
// choosing the join policy. Each action is one authorised request to the official backend under
// /launcher/v1/realms/mine; it answers nothing itself but leaves its outcome as the host panel's
// notice (info on success, error on failure) and, on success, one line in realm-host.log. Only
// the list of join requests is handed back to its caller.
//
// Also the records of the hosted realm the backend answers with (GET /launcher/v1/realms/mine and
// GET /launcher/v1/realms/mine/requests), read strictly: member names match exactly, members not
// named are skipped, a member given twice, a required member missing or a member of the wrong
// JSON type makes the whole answer unreadable; optional members may be missing or null; nothing
// but blanks may follow the JSON value. No list or text length is limited.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "coop/realm/backend_calls.hpp"
#include "coop/realm/host_log.hpp"
#include "coop/realm/host_state.hpp"
#include "core/strict_json.hpp"

namespace ql::coop {

// Refusals given before anything is sent.
inline constexpr std::string_view kEnterUsername = "Enter a username of 1 to 64 characters.";
inline constexpr std::string_view kBanReasonInvalid =
    "The ban reason must be plain text of at most 200 characters.";
inline constexpr std::string_view kNotPlayerId = "That is not a player id.";
inline constexpr std::string_view kChooseJoinPolicy =
    "Choose who can join: approved players or anyone.";
// The join request list arrived but does not read.
inline constexpr std::string_view kJoinRequestsUnreadable =
    "The server's answer could not be read.";

// The notices of the actions that succeeded.
inline constexpr std::string_view kMemberKicked = "The player was removed from the realm.";
inline constexpr std::string_view kMemberBanned = "The player was banned from the realm.";
inline constexpr std::string_view kBanLifted = "The ban was lifted.";
inline constexpr std::string_view kRequestApproved = "The player can join your realm now.";
inline constexpr std::string_view kRequestDenied = "The request was denied.";
inline constexpr std::string_view kJoinPolicyInviteOnlySet =
    "Only players you approve can join your realm now.";
inline constexpr std::string_view kJoinPolicyPublicSet = "Anyone can join your realm now.";

// The two join policies the host can choose.
inline constexpr std::string_view kJoinPolicyInviteOnly = "INVITE_ONLY";
inline constexpr std::string_view kJoinPolicyPublic = "PUBLIC";

// The longest user name and ban reason, in Unicode characters.
inline constexpr std::size_t kMaxUsernameChars = 64;
inline constexpr std::size_t kMaxBanReasonChars = 200;

// A member of the hosted realm.
struct MemberView {
  std::string account_id;                   // "accountId": required
  std::optional<std::string> display_name;  // "displayName"
  bool operator==(const MemberView&) const = default;
};

// A player banned from the hosted realm.
struct BanView {
  std::string account_id;                   // "accountId": required
  std::optional<std::string> display_name;  // "displayName"
  std::optional<std::string> reason;        // "reason"
  std::optional<std::string> at;            // "at": as the backend writes it, not interpreted
  bool operator==(const BanView&) const = default;
};

// The realm this account hosts.
struct HostedRealm {
  std::string name{};                 // "name": required
  std::vector<MemberView> members{};  // "members": absent means empty; null is unreadable
  std::vector<BanView> bans{};        // "bans": absent means empty; null is unreadable
  // "joinPolicy": carried as received (INVITE_ONLY and PUBLIC are in use); absent or null give
  // the empty text.
  std::string join_policy{};
  // "joinRequestCount": a JSON integer from 0 to 4294967295; absent or null give 0.
  std::uint32_t join_request_count = 0;
  bool operator==(const HostedRealm&) const = default;
};

// The answer of GET /launcher/v1/realms/mine.
struct MineView {
  std::optional<HostedRealm> hosted;  // "hosted": absent or null: this account hosts no realm
  bool operator==(const MineView&) const = default;
};

// A player's pending request to join.
struct JoinRequestSummary {
  std::string account_id;                   // "accountId": required
  std::optional<std::string> display_name;  // "displayName"
  std::optional<std::string> at;            // "at": as the backend writes it, not interpreted
  bool operator==(const JoinRequestSummary&) const = default;
};

// The answer of GET /launcher/v1/realms/mine/requests.
struct JoinRequestsView {
  std::vector<JoinRequestSummary> requests;  // "requests": absent means empty; null is unreadable
  bool operator==(const JoinRequestsView&) const = default;
};

// The complete body of each answer; none when it does not read (no description of the fault).
std::optional<MineView> read_mine_view(std::string_view body);
std::optional<JoinRequestsView> read_join_requests_view(std::string_view body);

// The outcome of listing the join requests.
struct JoinRequestsAnswer {
  std::vector<JoinRequestSummary> requests;  // empty when `error` is present
  std::optional<std::string> error;          // the sentence of the failure
  bool operator==(const JoinRequestsAnswer&) const = default;
};

// What the actions use: the official backend with its tokens, the hosting state that holds the
// panel's notice, and realm-host.log.
struct RealmActionEnv {
  const backend::OfficialBackend& backend;
  RealmHosting& hosting;
  const RealmHostLog& log;
};

// What can be done to a member: its word is the last part of the request path.
enum class MemberAction : std::uint8_t { kick, ban, unban };
// The answers to a join request.
enum class JoinRequestAnswer : std::uint8_t { approve, deny };

// "kick", "ban", "unban"; "approve", "deny".
std::string_view member_action_word(MemberAction action);
std::string_view join_request_answer_word(JoinRequestAnswer answer);

// Whether `account_id` may stand in a request path: 1 to 128 bytes, each an ASCII letter or
// digit or one of "-", ".", ":" and "_", and not the path step "." or "..". Ids are never trimmed
// and go into the path unchanged, so this check alone keeps them from changing the path.
bool is_player_id(std::string_view account_id);

// Adds a player by user name (trimmed; 1 to 64 characters without control characters, else the
// error notice kEnterUsername and nothing is sent). The info notice names the player: the
// answer's non-empty `displayName`, else the name sent.
void add_realm_player(const RealmActionEnv& app, std::string_view username);

// None for an absent reason or one that is empty after trimming; else the trimmed reason; the
// refusal kBanReasonInvalid for more than 200 characters or a control character.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> validate_ban_reason(
    std::optional<std::string_view> reason);

// One member action with its request body; `success` becomes the info notice. An id that is
// not a player id gives the error notice kNotPlayerId and sends nothing.
void act_on_realm_member(const RealmActionEnv& app, std::string_view account_id,
                         MemberAction action, const core::OrderedJson& body,
                         std::string_view success);

// The ban: the reason is checked first (its refusal is the error notice and nothing is sent),
// then the member action `ban` with {} or {"reason": <cleaned reason>}.
void ban_realm_member(const RealmActionEnv& app, std::string_view account_id,
                      std::optional<std::string_view> reason);

// Approves or denies one join request (body {}); `success` becomes the info notice.
void answer_join_request(const RealmActionEnv& app, std::string_view account_id,
                         JoinRequestAnswer answer, std::string_view success);

// Sets the join policy, exactly INVITE_ONLY or PUBLIC (else the error notice kChooseJoinPolicy
// and nothing is sent).
void set_join_policy(const RealmActionEnv& app, std::string_view policy);

// The pending join requests, or the failure's sentence with an empty list. Sets no notice and
// writes no log line.
JoinRequestsAnswer list_join_requests(const RealmActionEnv& app);

}  // namespace ql::coop
