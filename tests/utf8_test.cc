/*
 * Checks the UTF-8 helpers against tables of byte strings and by encoding characters and reading
 * them back. Decoded walks a whole text through DecodeUtf8, while FirstIsWellFormed decodes one
 * character and hands both the code and the bytes consumed to IsWellFormedUtf8. The decoder
 * accepts a lone surrogate that the well-formedness check rejects, so the two tables differ on ED
 * A0 80 by intent.
 */
#include "utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace firstline {
namespace {

// The code points DecodeUtf8 steps through in `text`.
std::vector<char32_t> Decoded(std::string_view text) {
  std::vector<char32_t> codes;
  // The loop has no step of its own: DecodeUtf8 moves pos forward, by one byte for a bad one, so
  // E3 82 cut short gives two codes.
  for (std::size_t pos = 0; pos < text.size();) codes.push_back(DecodeUtf8(text, &pos));
  return codes;
}

struct DecodeCase {
  const char* name;
  // A std::string carries its length, so the case holding a single NUL byte is not read as empty.
  std::string text;
  std::vector<char32_t> codes;
};

constexpr char32_t kBad = kReplacementCharacter;

TEST(DecodeUtf8Test, BadBytesStandForReplacementCharactersOneByOne) {
  const DecodeCase cases[] = {
      {"OneToFourBytes", "a\xC3\xA9\xE3\x82\xBD\xF0\x9F\x98\x80", {U'a', U'é', U'ソ', U'😀'}},
      {"LoneSurrogateKeepsItsValue", "\xED\xA0\x80x", {0xD800, U'x'}},
      {"CutShort", "\xE3\x82", {kBad, kBad}},
      {"ContinuationAlone", "\x82\xA0", {kBad, kBad}},
      {"LeadWithoutContinuation",
       "\xE3"
       "a\xBD",
       {kBad, U'a', kBad}},
      {"NeverALead", "\xC0\xC1\xF5\xFF", {kBad, kBad, kBad, kBad}},
      // Overlong forms spell a shorter character another way (E0 81 9C a backslash, E0 80 8A
      // a line end), and F4 90 80 80 is past U+10FFFF: each byte stands alone.
      {"OverlongBackslash", "\xE0\x81\x9C", {kBad, kBad, kBad}},
      {"OverlongLineEnd", "\xE0\x80\x8A", {kBad, kBad, kBad}},
      {"OverlongFourBytes",
       "\xF0\x80\x80\x8A"
       "a",
       {kBad, kBad, kBad, kBad, U'a'}},
      {"PastTheLastCharacter", "\xF4\x90\x80\x80", {kBad, kBad, kBad, kBad}},
      {"NulIsACharacter", std::string("\0", 1), {0}},
  };
  for (const DecodeCase& test_case : cases) {
    EXPECT_EQ(Decoded(test_case.text), test_case.codes) << test_case.name;
  }
}

// Whether the first character DecodeUtf8 reads from `text` is well-formed UTF-8.
bool FirstIsWellFormed(std::string_view text) {
  std::size_t pos = 0;
  char32_t code = DecodeUtf8(text, &pos);
  // Since pos began at 0, it is now the sequence's length. That tells a real U+FFFD (EF BF BD, pos
  // 3) from a bad byte FF that decodes to the same code with pos 1.
  return IsWellFormedUtf8(code, pos);
}

struct WellFormedCase {
  const char* name;
  std::string text;
  bool well_formed;
};

TEST(IsWellFormedUtf8Test, TellsShortestFormsOfCharactersFromEverythingElse) {
  const WellFormedCase cases[] = {
      {"Ascii", "a", true},
      {"Nul", std::string("\0", 1), true},
      {"TwoBytes", "\xC2\x85", true},
      {"ReplacementCharacterItself", "\xEF\xBF\xBD", true},
      {"LastCharacter", "\xF4\x8F\xBF\xBF", true},
      {"LoneBadByte", "\xFF", false},
      {"ContinuationAlone", "\x85", false},
      {"CutShort", "\xE3\x81", false},
      {"OverlongThreeBytes", "\xE0\x80\x8A", false},
      {"OverlongFourBytes", "\xF0\x80\x80\x8A", false},
      {"Surrogate", "\xED\xA0\x80", false},
      {"PastTheLastCharacter", "\xF4\x90\x80\x80", false},
  };
  for (const WellFormedCase& test_case : cases) {
    EXPECT_EQ(FirstIsWellFormed(test_case.text), test_case.well_formed) << test_case.name;
  }
}

TEST(AppendUtf8Test, EncodesWhatDecodeUtf8Reads) {
  for (char32_t code : {U'a', U'é', U'ソ', U'😀', char32_t{0xD800}, char32_t{0x10FFFF}}) {
    std::string text;
    AppendUtf8(code, &text);
    EXPECT_EQ(Decoded(text), std::vector<char32_t>{code}) << static_cast<unsigned>(code);
    // The lead byte alone must announce the length that was written.
    EXPECT_EQ(text.size(), Utf8SequenceLength(static_cast<unsigned char>(text[0])));
  }
}

TEST(Utf8CutLengthTest, NeverSplitsACharacter) {
  const std::string text = "abソ😀";  // Bytes: 2 + 3 + 4.
  // Each pair is a limit and the expected cut. Limit 4 falls inside ソ (bytes 2 to 4), so the cut
  // drops back to 2; limit 20 exceeds the text and gives its full 9.
  const std::pair<std::size_t, std::size_t> cases[] = {
      {0, 0}, {2, 2}, {3, 2}, {4, 2}, {5, 5}, {8, 5}, {9, 9}, {20, 9},
  };
  for (const auto& [limit, length] : cases) {
    EXPECT_EQ(Utf8CutLength(text, limit), length) << limit;
  }
}

}  // namespace
}  // namespace firstline
