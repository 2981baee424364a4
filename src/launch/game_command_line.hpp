// The game's command line: its thirteen arguments in their fixed order, and the Windows
// command-line text they travel in.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ql::launch {

// The account and one-time code the game signs in with.
struct GameSignIn {
  std::string user_id;
  std::string display_name;
  std::string exchange_code;
};

// The game's arguments, after the program name.
std::vector<std::string> game_arguments(const GameSignIn& sign_in);

// One argument as it is written into a Windows command line: unchanged when it holds no white
// space and no double quote (and is not empty); else quoted after its first "=" (or whole when
// it has none), a quote of the value written as \" and the backslashes before it or before the
// closing quote doubled, so that the program reads back exactly this one argument.
std::string quote_command_line_argument(std::string_view argument);

// "\"<program>\"" followed by each argument, quoted as above, after one blank.
std::string game_command_line(std::string_view program, const std::vector<std::string>& arguments);

}  // namespace ql::launch
