// Text at the edge of the Win32 API (Windows only): UTF-8 and UTF-16, and ASCII case folding
// where the system's names are compared.
#pragma once

#include <string>
#include <string_view>

namespace ql::platform {

// UTF-8 to UTF-16; bytes that are not UTF-8 become U+FFFD.
std::wstring to_wide(std::string_view text);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string to_utf8(std::wstring_view text);
// A-Z to a-z; every other byte as it is.
std::string ascii_lower(std::string_view text);

}  // namespace ql::platform
