// application/x-www-form-urlencoded pairs of a URL's query: split at "&", name and value at the
// first "=", percent escapes decoded, "+" read as a space, invalid UTF-8 replaced by U+FFFD.
// An escape that is not two hexadecimal digits stays as written.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ql::auth {

std::vector<std::pair<std::string, std::string>> decode_form_query(std::string_view query);

}  // namespace ql::auth
