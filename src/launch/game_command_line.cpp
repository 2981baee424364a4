#include "launch/game_command_line.hpp"

namespace ql::launch {
namespace {

bool needs_quotes(std::string_view argument) {
  return argument.empty() || argument.find_first_of(" \t\n\v\"") != std::string_view::npos;
}

// `value` inside double quotes by the rules programs use to split a Windows command line.
void append_quoted(std::string& out, std::string_view value) {
  out += '"';
  std::size_t backslashes = 0;
  for (const char c : value) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
}

}  // namespace

std::vector<std::string> game_arguments(const GameSignIn& s) {
  return {"-DisableEOS",
          "-EpicPortal",
          "-AntiCheatLaunch=protected",
          "-AUTH_TYPE=exchangecode",
          "-AUTH_LOGIN=" + s.user_id,
          "-AUTH_PASSWORD=" + s.exchange_code,
          "-epicapp=Tessel",
          "-epicenv=Prod",
          "-epicusername=" + s.display_name,
          "-epicuserid=" + s.user_id,
          "-epicaccountid=" + s.user_id,
          "-epicsandboxid=ferret",
          "-epicdeploymentid=0f1e2d3c4b5a69788796a5b4c3d2e1f0"};
}

std::string quote_command_line_argument(std::string_view argument) {
  if (!needs_quotes(argument)) return std::string(argument);
  std::string out;
  const auto equals = argument.find('=');
  if (equals != std::string_view::npos) {
    out.append(argument.substr(0, equals + 1));
    append_quoted(out, argument.substr(equals + 1));
  } else {
    append_quoted(out, argument);
  }
  return out;
}

std::string game_command_line(std::string_view program, const std::vector<std::string>& arguments) {
  std::string line = "\"" + std::string(program) + "\"";
  for (const auto& argument : arguments) {
    line += ' ';
    line += quote_command_line_argument(argument);
  }
  return line;
}

}  // namespace ql::launch
