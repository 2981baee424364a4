// The command line and environment block CreateProcessW is given (Windows only). That a real
// child reads the arguments back unchanged is shown by the process jobs' behaviour table; this
// table pins the written form the launch relies on.
#include "platform/windows/command_line.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ql::platform::build_command_line;
using ql::platform::build_environment_block;
using ql::platform::quote_argument;

TEST(CommandLineQuoting, WritesEachArgumentInItsForm) {
  struct Case {
    std::wstring argument;
    std::wstring written;
  };
  const std::vector<Case> cases = {
      {L"-AUTH_TYPE=exchangecode", L"-AUTH_TYPE=exchangecode"},
      {L"C:\\games\\", L"C:\\games\\"},  // no quotes: backslashes stay as they are
      {L"-epicusername=Display Name", L"-epicusername=\"Display Name\""},
      {L"two words", L"\"two words\""},
      {L"", L"\"\""},
      {L"tab\there", L"\"tab\there\""},
      {L"a\"b", L"\"a\\\"b\""},
      {L"-name=say \"hi\"", L"-name=\"say \\\"hi\\\"\""},
      {L"ends with\\", L"\"ends with\\\\\""},
      {L"a\\\"b c", L"\"a\\\\\\\"b c\""},
      {L"a\"b=c d", L"\"a\\\"b=c d\""},  // a quote before "=": the whole argument is quoted
      {L"=x y", L"=\"x y\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quote_argument(c.argument), c.written);
  }
}

TEST(CommandLineQuoting, TheProgramIsQuotedAndNulIsRefused) {
  auto line = build_command_line(L"C:\\Program Files\\Quellmark\\game.exe",
                                 {"-DisableEOS", "-epicusername=A B"});
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, L"\"C:\\Program Files\\Quellmark\\game.exe\" -DisableEOS -epicusername=\"A B\"");

  auto with_nul = build_command_line(L"C:\\game.exe", {std::string("cut\0short", 9)});
  ASSERT_FALSE(with_nul);
  EXPECT_EQ(with_nul.error().code, ERROR_INVALID_PARAMETER);
}

TEST(EnvironmentBlock, IsSortedByTheLowerCaseNameAndEndsWithTwoNuls) {
  auto block =
      build_environment_block({"Zeta=1", "alpha=2", "VELMORA_RUNTIME_PROFILE=production",
                               "Path=C:\\x", "PATH2=y", "=C:=C:\\games", "beta=名前", "ALPHA=3"});
  ASSERT_TRUE(block);
  using namespace std::string_literals;
  // Equal names in another case keep their order (a stable sort).
  EXPECT_EQ(*block,
            L"=C:=C:\\games\0alpha=2\0ALPHA=3\0beta=名前\0Path=C:\\x\0PATH2=y\0"
            L"VELMORA_RUNTIME_PROFILE=production\0Zeta=1\0\0"s);

  EXPECT_EQ(build_environment_block({}).value(), L"\0\0"s);
}

TEST(EnvironmentBlock, RefusesEntriesThatWouldBreakTheBlock) {
  for (const std::string& entry : {std::string("NO_EQUALS"), std::string("=only"), std::string("="),
                                   std::string("A=cut\0short", 11)}) {
    auto block = build_environment_block({"GOOD=1", entry});
    ASSERT_FALSE(block) << entry;
    EXPECT_EQ(block.error().code, ERROR_INVALID_PARAMETER);
  }
}

}  // namespace
