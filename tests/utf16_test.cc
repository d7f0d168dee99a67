#include "utf16.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace firstline {
namespace {

// A text in both forms: Widen takes the UTF-8 to the UTF-16 and Narrow back, and whether the
// UTF-16 holds a surrogate outside a pair.
struct RoundTripCase {
  const char* name;
  std::string utf8;
  std::u16string utf16;
  bool lone_surrogate;
};

const RoundTripCase kRoundTripCases[] = {
    {"Empty", "", u"", false},
    {"Ascii", "a.pl", u"a.pl", false},
    {"TwoAndThreeBytes", "\xC3\xA9\xE3\x82\xBD", u"\u00E9\u30BD", false},
    {"PairIsOneFourByteCharacter", "x\xF0\x9F\x98\x80y", {u'x', 0xD83D, 0xDE00, u'y'}, false},
    {"HighestCharacter", "\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF}, false},
    {"LoneHighKeepsItsThreeBytes", "a\xED\xA0\x80", {u'a', 0xD800}, true},
    {"LoneLowKeepsItsThreeBytes",
     "\xED\xBF\xBF"
     "b",
     {0xDFFF, u'b'},
     true},
    {"LowBeforeHighIsNoPair", "\xED\xB0\x80\xED\xA0\x80", {0xDC00, 0xD800}, true},
    {"TwoHighsThenALow", "\xED\xA0\x80\xF0\x9F\x98\x80", {0xD800, 0xD83D, 0xDE00}, true},
    {"PairThenLoneLow", "\xF0\x9F\x98\x80\xED\xB0\x80", {0xD83D, 0xDE00, 0xDC00}, true},
};

TEST(Utf16Test, ConvertsBothWaysAndFindsLoneSurrogates) {
  for (const RoundTripCase& test_case : kRoundTripCases) {
    SCOPED_TRACE(test_case.name);
    EXPECT_EQ(Widen(test_case.utf8), test_case.utf16);
    EXPECT_EQ(Narrow(test_case.utf16), test_case.utf8);
    EXPECT_EQ(HoldsLoneSurrogate(test_case.utf16), test_case.lone_surrogate);
  }
}

// A high surrogate that ends the text is lone, whatever follows it outside the text: a view cut
// inside a pair narrows to the high half alone.
TEST(Utf16Test, HighSurrogateAtTheEndOfAViewIsLone) {
  const std::u16string pair = {0xD83D, 0xDE00};
  std::u16string_view cut(pair.data(), 1);
  EXPECT_EQ(Narrow(cut), "\xED\xA0\xBD");
  EXPECT_TRUE(HoldsLoneSurrogate(cut));
}

// UTF-8 that no UTF-16 narrows to: Widen reads it as DecodeUtf8 does, and the result narrows to
// another text.
struct WidenCase {
  const char* name;
  std::string utf8;
  std::u16string utf16;
};

TEST(Utf16Test, WidensBytesOfNoCharacterAsReplacementCharacters) {
  const WidenCase cases[] = {
      {"CutShort", "a\xE3\x82", {u'a', 0xFFFD, 0xFFFD}},
      {"Overlong", "\xC0\xAF", {0xFFFD, 0xFFFD}},
      {"PastTheLastCharacter", "\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},
      // The two halves of a pair, each in its own three bytes, widen to the pair, which then
      // narrows to the character's four bytes.
      {"HalvesApartBecomeAPair", "\xED\xA0\xBD\xED\xB8\x80", {0xD83D, 0xDE00}},
  };
  for (const WidenCase& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    EXPECT_EQ(Widen(test_case.utf8), test_case.utf16);
  }
}

}  // namespace
}  // namespace firstline
