#include "arguments.h"

#include <gtest/gtest.h>

#include "platform.h"

namespace firstline {
namespace {

// Steps through Shift_JIS: a lead byte with a byte after it makes a two-byte character.
std::size_t ShiftJisStep(std::string_view text, std::size_t pos) {
  auto byte = static_cast<unsigned char>(text[pos]);
  bool lead = (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
  return lead && pos + 1 < text.size() ? 2 : 1;
}

struct SplitCase {
  std::string line;
  std::vector<std::string> tokens;
};

// Raw command lines and the tokens they split into, program path first.
const SplitCase kSplitCases[] = {
    {"prog \"a b\" c", {"prog", "a b", "c"}},
    {"prog \"\" x y", {"prog", "x", "y"}},
    {"prog x \"\" y", {"prog", "x", "y"}},
    {"prog a\"b c\"d", {"prog", "ab cd"}},
    {"prog \"say \"\"hi\"\"\" z", {"prog", "say hi", "z"}},
    {"prog \"C:\\dir\\\" b", {"prog", "C:\\dir\\", "b"}},
    {"prog a\"\"b", {"prog", "ab"}},
    {"prog \"a", {"prog", "a"}},
    {"prog \"\"\"\"", {"prog"}},
    {"prog \" \" x", {"prog", " ", "x"}},
    {"prog\tx\ty", {"prog", "x", "y"}},
    {"prog \x01x\x1Fy ", {"prog", "x", "y"}},
    {"\"C:\\Program Files\\t.exe\" one two three",
     {"C:\\Program Files\\t.exe", "one", "two", "three"}},
    {"", {}},
    {"   ", {}},
    {"prog \"\" \"\" \"\"", {"prog"}},
    // A double-byte character whose second byte is a quote or a blank stays one character.
    {"prog \x83\x22x y", {"prog", "\x83\x22x", "y"}},
    {"prog \x83\x20x y", {"prog", "\x83\x20x", "y"}},
    {"prog \"\x83\x5C\" z", {"prog", "\x83\x5C", "z"}},
};

TEST(SplitCommandLineTest, SplitsByTheQuotingRules) {
  for (const SplitCase& split : kSplitCases) {
    EXPECT_EQ(SplitCommandLine(split.line, ShiftJisStep), split.tokens) << split.line;
  }
}

TEST(ArgumentTest, SplitArgumentsSkipEmptyOnesAndEndEmpty) {
  // Static: the platform layer keeps the arguments for the rest of the process.
  static const char* argv[] = {"firstline", "", "one", "", "two"};
  platform::PreparePlatform(5, const_cast<char**>(argv));
  EXPECT_EQ(Argument(0), "firstline");
  EXPECT_EQ(Argument(1), "one");
  EXPECT_EQ(Argument(2), "two");
  EXPECT_EQ(Argument(3), "");
  EXPECT_EQ(Argument(-1), "");
}

}  // namespace
}  // namespace firstline
