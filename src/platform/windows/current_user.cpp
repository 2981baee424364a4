/*
 * Reads the user's SID from a process token and builds security descriptors from it. token_user
 * does the reading both for the current process and for the one process_runs_as compares.
 * for_current_user writes the SID into an SDDL string and has Windows turn that into a descriptor.
 * The resulting PrivateSecurity owns the descriptor, and attributes() points into the object, so
 * it must outlive the call that is given them.
 */
#include "platform/windows/current_user.hpp"

// clang-format off
#include <windows.h>
#include <sddl.h>
// clang-format on

#include <utility>

namespace ql::platform {
namespace {

[[nodiscard]] std::expected<std::vector<BYTE>, OsError> token_user(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return std::unexpected(last_os_error());
  DWORD needed = 0;
  // This call is expected to fail: with no buffer it only reports the size needed, which varies
  // with the length of the SID.
  GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
  std::vector<BYTE> buffer(needed);
  if (needed == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), needed, &needed)) {
    // Taken before CloseHandle, which could replace the thread's last error.
    OsError error = last_os_error();
    CloseHandle(token);
    return std::unexpected(std::move(error));
  }
  CloseHandle(token);
  // The SID lies inside the buffer that TokenUser filled. Only its own bytes are copied out,
  // without the pointer in front, so two results can be compared byte by byte.
  const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  const auto* first = static_cast<const BYTE*>(sid);
  return std::vector<BYTE>(first, first + GetLengthSid(sid));
}

}  // namespace

std::expected<std::vector<BYTE>, OsError> current_user_sid() {
  return token_user(GetCurrentProcess());
}

bool process_runs_as(HANDLE process, const std::vector<BYTE>& user) {
  auto sid = token_user(process);
  return sid && *sid == user;
}

std::expected<PrivateSecurity, OsError> PrivateSecurity::for_current_user(Object object) {
  auto sid = current_user_sid();
  if (!sid) return std::unexpected(sid.error());
  wchar_t* sid_text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<PSID>(sid->data()), &sid_text)) {
    return std::unexpected(last_os_error());
  }
  // P: no entries inherited from the parent; FA: full access; OICI: inherited by files and
  // folders made inside.
  std::wstring sddl = object == Object::folder ? L"D:P(A;OICI;FA;;;" : L"D:P(A;;FA;;;";
  // The SID fills the entry's last field: for a file and the SID S-1-5-18 the text becomes
  // "D:P(A;;FA;;;S-1-5-18)".
  sddl += sid_text;
  sddl += L")";
  LocalFree(sid_text);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return std::unexpected(last_os_error());
  }
  return PrivateSecurity(descriptor);
}

PrivateSecurity::PrivateSecurity(PSECURITY_DESCRIPTOR descriptor) : descriptor_(descriptor) {
  attributes_.nLength = sizeof(attributes_);
  attributes_.lpSecurityDescriptor = descriptor_;
  attributes_.bInheritHandle = FALSE;
}

// The copied attributes stay valid because they point to the descriptor on the heap, not into the
// other object. Clearing the source keeps its destructor from freeing that descriptor.
PrivateSecurity::PrivateSecurity(PrivateSecurity&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, nullptr)), attributes_(other.attributes_) {
  other.attributes_.lpSecurityDescriptor = nullptr;
}

PrivateSecurity::~PrivateSecurity() {
  if (descriptor_ != nullptr) LocalFree(descriptor_);
}

}  // namespace ql::platform
