#include "wildcard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace firstline {
namespace {

// A pattern and a long name, both upper case as the platform layer hands them in, and whether
// the pattern stands for the name.
struct MatchCase {
  std::u16string pattern;
  std::u16string name;
  bool matches;
};

void PrintTo(const MatchCase& test_case, std::ostream* out) {
  std::string pattern(test_case.pattern.begin(), test_case.pattern.end());
  std::string name(test_case.name.begin(), test_case.name.end());
  *out << pattern << " ~ " << name;
}

const MatchCase kMatchCases[] = {
    {u"*.PL", u"A.PL", true},
    {u"*.PL", u"A.PLX", false},
    {u"*.PL", u"PL", false},
    {u"?.PL", u"AB.PL", false},
    {u"?.PL", u"\u30BD.PL", true},
    {u"C.TX?", u"C.TXT", true},
    {u"C.TX?", u"C.TX", false},
    // A star gives back what it took when the rest does not match: the last B, not the first.
    {u"*AB", u"AAB", true},
    {u"A*B*C", u"AXBYBZC", true},
    {u"A*B*C", u"AXBYCX", false},
    {u"**.PL", u"A.PL", true},
    // A pattern ending in ".*" also stands for the name without that extension.
    {u"A.*", u"A", true},
    {u"A.*", u"A.TXT", true},
    {u"A.*", u"AB", false},
    {u"*.*", u"MAKEFILE", true},
    {u".*", u"A", false},
    // A pattern whose one dot ends it stands for the names without an extension.
    {u"*.", u"MAKEFILE", true},
    {u"*.", u"README.", true},
    {u"*.", u"A.PL", false},
    {u"*.", u".PROFILE", false},
    {u"*.", u"A.B.", false},
    {u"M?KEFILE.", u"MAKEFILE", true},
    {u"B*.", u"MAKEFILE", false},
    // With another dot before it, the last dot is matched as any other character.
    {u"*.PL.", u"A.PL.", true},
    {u"*.PL.", u"A.PL", false},
};

class LongNameMatchesTest : public testing::TestWithParam<MatchCase> {};

TEST_P(LongNameMatchesTest, TellsWhetherThePatternStandsForTheName) {
  EXPECT_EQ(LongNameMatches(GetParam().pattern, GetParam().name), GetParam().matches);
}

INSTANTIATE_TEST_SUITE_P(Patterns, LongNameMatchesTest, testing::ValuesIn(kMatchCases));

// Orders by the ASCII letters without regard to case, as the system's comparison does for them.
int AsciiCaseBlind(std::u16string_view a, std::u16string_view b) {
  auto upper = [](char16_t unit) { return unit >= u'a' && unit <= u'z' ? unit - 32 : unit; };
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (upper(a[i]) != upper(b[i])) return upper(a[i]) < upper(b[i]) ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

ListedName Listed(std::u16string name) {
  std::u16string upper = name;
  for (char16_t& unit : upper) {
    if (unit >= u'a' && unit <= u'z') unit = static_cast<char16_t>(unit - 32);
  }
  return {name, upper};
}

TEST(NamesMatchingTest, KeepsTheMatchingNamesAsListedInTheSystemsOrder) {
  std::vector<ListedName> listed = {Listed(u"b.pl"), Listed(u"a.pl"), Listed(u"c.txt"),
                                    Listed(u"B.PL"), Listed(u"A.pl"), Listed(u"ab.pl")};
  std::vector<std::u16string> expected = {u"A.pl", u"a.pl", u"ab.pl", u"B.PL", u"b.pl"};
  EXPECT_EQ(NamesMatching(u"*.PL", listed, AsciiCaseBlind), expected);
}

TEST(NamesMatchingTest, MatchesTheUpperCaseFormAndOrdersAsTheSystemSays) {
  // The system's order is taken as it is, even where it is not that of the code units.
  auto reversed = [](std::u16string_view a, std::u16string_view b) { return AsciiCaseBlind(b, a); };
  std::vector<ListedName> listed = {{u"x.pl", u"X.PL"}, {u"y.pl", u"Y.PL"}, {u"z.pl", u"z.pl"}};
  std::vector<std::u16string> expected = {u"y.pl", u"x.pl"};
  EXPECT_EQ(NamesMatching(u"*.PL", listed, reversed), expected);
}

TEST(EndsInDotOrBlankTest, OnlyTheLastCharacterCounts) {
  const std::pair<std::u16string, bool> cases[] = {
      {u"a.", true},  {u"a ", true},  {u"a. ", true}, {u"a.pl", false},
      {u".a", false}, {u" a", false}, {u"", false},
  };
  for (const auto& [name, ends] : cases) {
    EXPECT_EQ(EndsInDotOrBlank(name), ends) << std::string(name.begin(), name.end());
  }
}

}  // namespace
}  // namespace firstline
