/*
 * Keeps secrets as generic credentials in the Credential Manager. Each operation first has
 * target_of turn service and user into the wide target name, and returns before the system call
 * when either name holds NUL. System failures pass through credential_error, so the description
 * tells where they arose. An absent entry is not a failure here: read answers an empty optional
 * and remove succeeds. Buffers that held a secret on its way to or from the API are wiped before
 * they are given up.
 */
#include "platform/windows/credential_manager_vault.hpp"

// clang-format off
#include <windows.h>
#include <wincred.h>
// clang-format on

#include "platform/windows/wide_text.hpp"

namespace ql::platform {
namespace {

// The Credential Manager's failure as a value, named so that a log line shows where it came from.
OsError credential_error(DWORD code) {
  OsError error = os_error_from_code(static_cast<int>(code));
  error.description = "Credential Manager: " + error.description;
  return error;
}

// A name holding NUL would be cut short by the API and address another entry.
[[nodiscard]] std::expected<std::wstring, OsError> target_of(std::string_view service,
                                                             std::string_view user) {
  // Both parts are checked before they are joined, because the API reads the target only up to its
  // first NUL. A user "a\0b" with service "s" would otherwise address the entry "a".
  if (service.find('\0') != std::string_view::npos || user.find('\0') != std::string_view::npos) {
    return std::unexpected(credential_error(ERROR_INVALID_PARAMETER));
  }
  return to_wide(credential_target_name(service, user));
}

}  // namespace

// Every operation reaches its entry through this name, so a change to the order or the separator
// would leave entries already stored out of reach.
std::string credential_target_name(std::string_view service, std::string_view user) {
  std::string name(user);
  name += '.';
  name += service;
  return name;
}

std::expected<std::optional<std::string>, OsError> CredentialManagerVault::read(
    std::string_view service, std::string_view user) {
  auto target = target_of(service, user);
  if (!target) return std::unexpected(target.error());
  PCREDENTIALW found = nullptr;
  if (!CredReadW(target->c_str(), CRED_TYPE_GENERIC, 0, &found)) {
    const DWORD code = GetLastError();
    // Nothing saved is an ordinary answer, so the caller can tell it from a vault that failed.
    if (code == ERROR_NOT_FOUND) return std::optional<std::string>();
    return std::unexpected(credential_error(code));
  }
  // The blob has a length and no terminator, and may itself hold NUL, so the string is built from
  // pointer and size.
  std::string secret(reinterpret_cast<const char*>(found->CredentialBlob),
                     found->CredentialBlobSize);
  // The wipe has to come after the copy and before CredFree, since the memory may not be touched
  // once it is freed.
  SecureZeroMemory(found->CredentialBlob, found->CredentialBlobSize);
  CredFree(found);
  return std::optional<std::string>(std::move(secret));
}

std::expected<void, OsError> CredentialManagerVault::write(std::string_view service,
                                                           std::string_view user,
                                                           std::string_view secret) {
  auto target = target_of(service, user);
  if (!target) return std::unexpected(target.error());
  // A secret of exactly the maximum size passes. A longer one is refused before CredWriteW, so an
  // entry already stored under the name stays as it was.
  if (secret.size() > CRED_MAX_CREDENTIAL_BLOB_SIZE) {
    return std::unexpected(credential_error(ERROR_BAD_LENGTH));
  }
  std::wstring user_name = to_wide(user);
  // CREDENTIALW takes pointers to writable data, so the secret is copied; the copy can then be
  // wiped, which the caller's view could not.
  std::string blob(secret);
  CREDENTIALW credential{};
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = target->data();
  credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
  credential.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
  credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
  credential.UserName = user_name.data();
  const BOOL stored = CredWriteW(&credential, 0);
  // Read straight after the write, before another call can change the thread's last error; it only
  // counts when the write failed.
  const DWORD code = GetLastError();
  SecureZeroMemory(blob.data(), blob.size());
  if (!stored) return std::unexpected(credential_error(code));
  return {};
}

std::expected<void, OsError> CredentialManagerVault::remove(std::string_view service,
                                                            std::string_view user) {
  auto target = target_of(service, user);
  if (!target) return std::unexpected(target.error());
  if (!CredDeleteW(target->c_str(), CRED_TYPE_GENERIC, 0)) {
    const DWORD code = GetLastError();
    if (code != ERROR_NOT_FOUND) return std::unexpected(credential_error(code));
  }
  return {};
}

}  // namespace ql::platform
