#include "launch/game_command_line.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ql::launch::game_arguments;
using ql::launch::game_command_line;
using ql::launch::quote_command_line_argument;
using ::testing::ElementsAreArray;

// How a Windows program splits its command line into arguments (the C runtime's rules after
// the program name): white space separates unquoted text; 2n backslashes before a quote are n
// backslashes and the quote toggles quoting; 2n+1 backslashes before a quote are n backslashes
// and a literal quote; other backslashes are literal.
std::vector<std::string> split_windows(std::string_view line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  // The program name: quoted, up to the next quote.
  if (line.starts_with('"')) {
    i = line.find('"', 1) + 1;
  } else {
    i = line.find_first_of(" \t");
  }
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::string arg;
    bool quoted = false;
    for (; i < line.size(); ++i) {
      const char c = line[i];
      if (!quoted && (c == ' ' || c == '\t')) break;
      if (c == '\\') {
        std::size_t n = 0;
        while (i < line.size() && line[i] == '\\') ++n, ++i;
        if (i < line.size() && line[i] == '"') {
          arg.append(n / 2, '\\');
          if (n % 2 == 1) {
            arg += '"';
            continue;
          }
          --i;  // the quote is handled below on the next turn
          continue;
        }
        arg.append(n, '\\');
        --i;
        continue;
      }
      if (c == '"') {
        quoted = !quoted;
        continue;
      }
      arg += c;
    }
    out.push_back(arg);
  }
  return out;
}

TEST(GameArguments, ThirteenInTheirFixedOrder) {
  const auto args =
      game_arguments({.user_id = "u-1", .display_name = "Ash", .exchange_code = "code-9"});
  EXPECT_THAT(args, ElementsAreArray<std::string>(
                        {"-DisableEOS", "-EpicPortal", "-AntiCheatLaunch=protected",
                         "-AUTH_TYPE=exchangecode", "-AUTH_LOGIN=u-1", "-AUTH_PASSWORD=code-9",
                         "-epicapp=Tessel", "-epicenv=Prod", "-epicusername=Ash", "-epicuserid=u-1",
                         "-epicaccountid=u-1", "-epicsandboxid=ferret",
                         "-epicdeploymentid=0f1e2d3c4b5a69788796a5b4c3d2e1f0"}));
}

TEST(GameCommandLine, QuotesOnlyWhatNeedsIt) {
  struct Case {
    std::string argument;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"-epicusername=Ash", "-epicusername=Ash"},
      {"-epicusername=Ash Grey", "-epicusername=\"Ash Grey\""},
      {"plain words", "\"plain words\""},
      {"-epicusername=say \"hi\"", "-epicusername=\"say \\\"hi\\\"\""},
      {"-epicusername=tab\there", "-epicusername=\"tab\there\""},
      {"-epicusername=back\\slash", "-epicusername=back\\slash"},
      {"-epicusername=end\\ ", "-epicusername=\"end\\ \""},
      {"-epicusername=end \\", "-epicusername=\"end \\\\\""},
      {"-epicusername=", "-epicusername="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quote_command_line_argument(c.argument), c.written) << c.argument;
  }
  EXPECT_EQ(game_command_line("C:\\Games\\Q.exe", {"-a", "b c"}),
            "\"C:\\Games\\Q.exe\" -a \"b c\"");
}

TEST(GameCommandLine, NoDisplayNameSplitsOrAddsAnArgument) {
  const std::vector<std::string> names = {
      "Ash",
      "Ash Grey",
      "tab\tname",
      "new\nline",
      "quote\"inside",
      "\"",
      "ends with \\",
      "ends with \\\"",
      "\\\\\" -AUTH_LOGIN=evil",
      " lead",
      "-AUTH_LOGIN=x y",
      "\" -x \"",
      "a\\\\b c",
      "\\",
      "\v\f",
      "",
  };
  for (const auto& name : names) {
    const auto args =
        game_arguments({.user_id = "u 1", .display_name = name, .exchange_code = "c\"d"});
    const std::string line = game_command_line("C:\\Program Files\\Q\\Q.exe", args);
    EXPECT_THAT(split_windows(line), ElementsAreArray(args)) << "name: " << name;
  }
}

}  // namespace
