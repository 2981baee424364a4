/*
 * Builds the two texts a new Windows process is given: one command line, quoted so that the usual
 * argument parsing gets the same arguments back, and one environment block. Text with an embedded
 * null is refused in both, since it would end the text early.
 */
#include "platform/windows/command_line.hpp"

#include <windows.h>

#include <algorithm>

#include "platform/windows/wide_text.hpp"

namespace ql::platform {
namespace {

bool needs_quotes(std::wstring_view text) {
  // Without quotes an empty argument would vanish from the line.
  return text.empty() || text.find_first_of(L" \t\n\v\"") != std::wstring_view::npos;
}

// The text between added quotes: a run of backslashes is doubled when a double quote or the
// closing quote follows it, and a double quote gets a backslash of its own.
void append_quoted(std::wstring& out, std::wstring_view text) {
  out += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : text) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // For a\"b the run is 1, so 1 * 2 + 1 = 3 backslashes precede the quote: two read as one
      // backslash, the third escapes the quote.
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  out += L'"';
}

}  // namespace

std::wstring quote_argument(std::wstring_view argument) {
  if (!needs_quotes(argument)) return std::wstring(argument);
  std::wstring out;
  const std::size_t equals = argument.find(L'=');
  // Only the value is quoted when the name needs none: dir=C:\my games becomes dir="C:\my games".
  if (equals != std::wstring_view::npos && !needs_quotes(argument.substr(0, equals + 1))) {
    out.assign(argument.substr(0, equals + 1));
    append_quoted(out, argument.substr(equals + 1));
  } else {
    append_quoted(out, argument);
  }
  return out;
}

std::expected<std::wstring, OsError> build_command_line(const std::filesystem::path& program,
                                                        const std::vector<std::string>& arguments) {
  const std::wstring& path = program.native();
  if (path.find(L'\0') != std::wstring::npos || path.find(L'"') != std::wstring::npos) {
    return std::unexpected(os_error_from_code(ERROR_INVALID_PARAMETER));
  }
  std::wstring line = L"\"" + path + L"\"";
  for (const std::string& argument : arguments) {
    if (argument.find('\0') != std::string::npos) {
      return std::unexpected(os_error_from_code(ERROR_INVALID_PARAMETER));
    }
    line += L' ';
    line += quote_argument(to_wide(argument));
  }
  return line;
}

std::expected<std::wstring, OsError> build_environment_block(
    const std::vector<std::string>& environment) {
  struct Entry {
    std::string key;
    const std::string* text;
  };
  std::vector<Entry> entries;
  entries.reserve(environment.size());
  for (const std::string& entry : environment) {
    // Names may begin with "=" (the per-drive folders, such as "=C:=C:\games").
    const std::size_t equals = entry.size() > 1 ? entry.find('=', 1) : std::string::npos;
    if (entry.find('\0') != std::string::npos || equals == std::string::npos) {
      return std::unexpected(os_error_from_code(ERROR_INVALID_PARAMETER));
    }
    // The search from index 1 makes the key of =C:=C:\games "=c:".
    entries.push_back({ascii_lower(std::string_view(entry).substr(0, equals)), &entry});
  }
  // Windows expects the block sorted by name without regard to case; a stable sort keeps equal
  // names in their given order.
  std::ranges::stable_sort(entries, {}, &Entry::key);
  std::wstring block;
  for (const Entry& entry : entries) {
    block += to_wide(*entry.text);
    block += L'\0';
  }
  // The block ends with an empty string, so an empty one still needs two nulls.
  if (entries.empty()) block += L'\0';
  block += L'\0';
  return block;
}

}  // namespace ql::platform
