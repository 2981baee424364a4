/*
 * Prints by explicit length, since the view need not end in a zero byte, and flushes by hand
 * before _Exit.
 */
#include "core/fatal_exit.hpp"

#include <cstdio>
#include <cstdlib>

namespace ql::core {

void exit_fatally(std::string_view line) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  std::fflush(stderr);
  std::_Exit(kFatalExitCode);
}

}  // namespace ql::core
