#include "arguments.h"

#include <gtest/gtest.h>

#include "platform.h"

namespace firstline {
namespace {

struct SplitCase {
  std::string line;
  std::vector<std::string> tokens;
};

// Raw command lines and the tokens they split into, program path first.
const SplitCase kSplitCases[] = {
    {"prog \"a b\" c", {"prog", "a b", "c"}},
    {"prog \"\" x y", {"prog", "", "x", "y"}},
    {"prog x \"\" y", {"prog", "x", "", "y"}},
    {"prog a\"b c\"d", {"prog", "ab cd"}},
    {"prog \"say \"\"hi\"\"\" z", {"prog", "say hi", "z"}},
    {"prog \"C:\\dir\\\" b", {"prog", "C:\\dir\\", "b"}},
    {"prog a\"\"b", {"prog", "ab"}},
    {"prog \"a", {"prog", "a"}},
    {"prog \"\"\"\"", {"prog", ""}},
    {"prog \"\" \"\"\t\"", {"prog", "", "", ""}},
    {"prog \" \" x", {"prog", " ", "x"}},
    {"prog\tx\ty", {"prog", "x", "y"}},
    {"prog \x01x\x1Fy ", {"prog", "x", "y"}},
    {"\"C:\\Program Files\\t.exe\" one two three",
     {"C:\\Program Files\\t.exe", "one", "two", "three"}},
    {"", {}},
    {"   ", {}},
    {"prog \"\" \"\" \"\"", {"prog", "", "", ""}},
    // UTF-8 names: no byte of a multi-byte sequence is a quote or a blank, and none that a code
    // page would show as a blank (0x85, 0xA0) separates.
    {"prog ソ 表.pl", {"prog", "ソ", "表.pl"}},
    {"prog \"한 글\"x 😀\\", {"prog", "한 글x", "😀\\"}},
    {"\"C:\\ソ\\t.exe\" \"a b\"", {"C:\\ソ\\t.exe", "a b"}},
    {"prog \xC2\x85x \xC2\xA0y", {"prog", "\xC2\x85x", "\xC2\xA0y"}},
};

TEST(SplitCommandLineTest, SplitsByTheQuotingRules) {
  for (const SplitCase& split : kSplitCases) {
    EXPECT_EQ(SplitCommandLine(split.line), split.tokens) << split.line;
  }
}

TEST(ArgumentTest, SplitArgumentsKeepEmptyOnesInTheirPlace) {
  // Static: the platform layer keeps the arguments for the rest of the process.
  static const char* argv[] = {"firstline", "", "one", "", "two"};
  platform::PreparePlatform(5, const_cast<char**>(argv));
  EXPECT_EQ(Argument(0), "firstline");
  EXPECT_EQ(Argument(1), "");
  EXPECT_EQ(Argument(2), "one");
  EXPECT_EQ(Argument(3), "");
  EXPECT_EQ(Argument(4), "two");
  EXPECT_EQ(Argument(5), std::nullopt);
  EXPECT_EQ(Argument(-1), std::nullopt);
  EXPECT_EQ(ArgumentsFrom(3), (std::vector<std::string>{"", "two"}));
}

}  // namespace
}  // namespace firstline
