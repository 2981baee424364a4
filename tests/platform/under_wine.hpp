// Whether the platform tests run under wine, for the few behaviours wine does not have (Windows
// only; false elsewhere).
#pragma once

#ifdef _WIN32
#include <windows.h>
#endif

namespace ql::testing {

inline bool running_under_wine() {
#ifdef _WIN32
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
  return false;
#endif
}

}  // namespace ql::testing
