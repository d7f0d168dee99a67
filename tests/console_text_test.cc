#include "console_text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "fixed_texts.h"
#include "test_support.h"

namespace firstline {
namespace {

// The byte counts in Shift_JIS that the prompts and messages must have.
const std::pair<FixedText, std::size_t> kCounts[] = {
    {kSearchPrompt, 30},       {kSearchPromptDefault, 35}, {kReplacementPrompt, 34},
    {kTargetPrompt, 36},       {kNotFoundMessage, 22},     {kReadFailedMessage, 28},
    {kWriteFailedMessage, 32},
};

TEST(ConsoleTextTest, FixedTextsConvertLikeCodePage932) {
  for (const FixedText& text : kAllTexts) {
    EXPECT_EQ(Utf8ToShiftJis(text.utf8), test::ToCp932(std::string(text.utf8))) << text.utf8;
  }
  for (const auto& [text, count] : kCounts) {
    EXPECT_EQ(Utf8ToShiftJis(text.utf8).size(), count) << text.utf8;
  }
}

// The text of the file at `path` under the source tree.
std::string SourceFile(const std::string& path) {
  std::ifstream file(FIRSTLINE_SOURCE_DIR "/" + path, std::ios::binary);
  EXPECT_TRUE(file) << path;
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The names of the single fixed texts that fixed_texts.h declares.
std::set<std::string> DeclaredTextNames() {
  std::string header = SourceFile("src/fixed_texts.h");
  std::regex declaration(R"(inline constexpr FixedText (k\w+) = )");
  std::set<std::string> names;
  for (std::sregex_iterator match(header.begin(), header.end(), declaration), end; match != end;
       ++match) {
    names.insert((*match)[1].str());
  }
  return names;
}

TEST(FixedTextsTest, NamedTextsHoldEveryDeclaredTextOnce) {
  std::set<std::string_view> texts;
  for (const FixedText& text : kNamedTexts) texts.insert(text.utf8);
  EXPECT_EQ(texts.size(), std::size(kNamedTexts)) << "a text is listed twice";
  EXPECT_EQ(std::size(kNamedTexts), DeclaredTextNames().size())
      << "kNamedTexts misses a text that fixed_texts.h declares";
  EXPECT_EQ(std::size(kAllTexts), std::size(kNamedTexts) + std::size(kCodeMessages));
}

TEST(FixedTextsTest, ResourceTextsAreTheTextsWithAnIdentifier) {
  std::map<int, std::string_view> expected;
  for (const FixedText& text : kNamedTexts) {
    if (text.resource_id != 0) expected[text.resource_id] = text.utf8;
  }
  for (const FixedText& text : kCodeMessages) expected[text.resource_id] = text.utf8;
  std::map<int, std::string_view> resources;
  for (const FixedText& text : kResourceTexts) resources[text.resource_id] = text.utf8;
  EXPECT_EQ(resources, expected);
  EXPECT_EQ(std::size(kResourceTexts), expected.size());
}

TEST(FixedTextsTest, DefaultSearchLineIsTheOneThePromptNames) {
  EXPECT_EQ(kDefaultSearchLine, "#!/usr/local/bin/perl");
  EXPECT_EQ(std::string("※デフォルト：") + std::string(kDefaultSearchLine),
            kSearchPromptDefault.utf8);
}

// The prompts that the emulated run's script expects: its lines `prompts=$'...'` and
// `prompts+=$'...'` joined, with the escapes \r and \n undone.
std::string EmulatedRunPrompts() {
  std::string script = SourceFile("tests/windows/emulated-run-test.sh");
  std::regex assignment(R"(\nprompts\+?=\$'([^']*)')");
  std::string prompts;
  for (std::sregex_iterator match(script.begin(), script.end(), assignment), end; match != end;
       ++match) {
    prompts += (*match)[1].str();
  }
  prompts = std::regex_replace(prompts, std::regex(R"(\\r)"), "\r");
  return std::regex_replace(prompts, std::regex(R"(\\n)"), "\n");
}

TEST(FixedTextsTest, EmulatedRunScriptExpectsTheTablePrompts) {
  std::string expected;
  for (const FixedText& text :
       {kSearchPrompt, kSearchPromptDefault, kReplacementPrompt, kTargetPrompt}) {
    expected += std::string(text.utf8) + "\r\n";
  }
  EXPECT_EQ(EmulatedRunPrompts(), expected);
}

// The string table of the Windows build's resource script, identifier by identifier, with its
// escapes (\r, \n) undone.
std::map<int, std::string> ResourceScriptStrings() {
  std::ifstream script(FIRSTLINE_SOURCE_DIR "/src/firstline.rc");
  std::map<int, std::string> strings;
  std::regex entry(R"re(^\s*(\d+)\s+"(.*)"\s*$)re");
  std::smatch match;
  for (std::string line; std::getline(script, line);) {
    if (!std::regex_match(line, match, entry)) continue;
    std::string text = std::regex_replace(match[2].str(), std::regex(R"(\\r)"), "\r");
    strings[std::stoi(match[1].str())] = std::regex_replace(text, std::regex(R"(\\n)"), "\n");
  }
  return strings;
}

TEST(ConsoleTextTest, ResourceScriptHoldsTheTableTexts) {
  std::map<int, std::string> expected;
  for (const FixedText& text : kResourceTexts) expected[text.resource_id] = text.utf8;
  EXPECT_EQ(ResourceScriptStrings(), expected);
}

TEST(ConsoleTextTest, UnknownAndMalformedCharactersBecomeQuestionMarks) {
  EXPECT_EQ(Utf8ToShiftJis("a\xE2\x82\xAC"
                           "b"),
            "a?b");                             // The euro sign is not in the table.
  EXPECT_EQ(Utf8ToShiftJis("\xE3\x81"), "??");  // A character cut short.
  EXPECT_EQ(Utf8ToShiftJis("\x82\xA0"), "??");  // Shift_JIS bytes are not UTF-8.
}

TEST(ConsoleTextTest, CLocaleGetsShiftJis) {
  // The unit tests run with LC_ALL=C.
  EXPECT_EQ(ConsoleText("元"), "\x8C\xB3");
}

// How names are read where messages are UTF-8, on POSIX and on Windows, and where they are bytes
// in Shift_JIS on POSIX.
constexpr NameReading kUtf8OnPosix = {.utf8 = true, .double_backslash = true};
constexpr NameReading kUtf8OnWindows = {.utf8 = true, .double_backslash = false};
constexpr NameReading kBytesOnPosix = {.utf8 = false, .double_backslash = true};

struct OnOneLineCase {
  const char* what;
  std::string name;
  NameReading reading;
  std::string shown;
};

TEST(OnOneLineTest, ShowsEachNameOnOneLineAndInItsOwnOrder) {
  const OnOneLineCase cases[] = {
      {"LineEndAndTab", "a\nb\tc", kUtf8OnPosix, R"(a\nb\tc)"},
      {"OtherC0AndDel", "\x1B[2J\x7F", kUtf8OnPosix, R"(\033[2J\177)"},
      {"BackslashDoubledOnPosix", R"(a\nb)", kUtf8OnPosix, R"(a\\nb)"},
      {"BackslashKeptOnWindows", R"(dir\a.pl)", kUtf8OnWindows, R"(dir\a.pl)"},
      {"RightToLeftOverride", "a\u202Egp.exe", kUtf8OnPosix, R"(a\u202Egp.exe)"},
      {"RightToLeftOverrideOnWindows", "a\u202Eb", kUtf8OnWindows, R"(a\u202Eb)"},
      {"FirstStrongIsolateAndPop", "\u2068a\u2069", kUtf8OnPosix, R"(\u2068a\u2069)"},
      {"LeftToRightIsolate", "\u2066x", kUtf8OnPosix, R"(\u2066x)"},
      {"RightToLeftMark", "a\u200Fb", kUtf8OnPosix, R"(a\u200Fb)"},
      {"NextLine", "a\xC2\x85z", kUtf8OnPosix, R"(a\u0085z)"},
      {"ControlSequenceIntroducer", "\xC2\x9B[2J", kUtf8OnPosix, R"(\u009B[2J)"},
      {"LineAndParagraphSeparators", "a\u2028b\u2029c", kUtf8OnPosix, R"(a\u2028b\u2029c)"},
      {"RawCsiByteIsNoUtf8", "\x9B[2J", kUtf8OnPosix, R"(\233[2J)"},
      {"LoneInvalidByte", "a\xFFz", kUtf8OnPosix, R"(a\377z)"},
      {"CutShortSequence", "a\xE3\x81", kUtf8OnPosix, R"(a\343\201)"},
      {"CutShortBeforeAscii", "\xE3\x81z", kUtf8OnPosix, R"(\343\201z)"},
      {"OverlongLineEnd", "\xE0\x80\x8A", kUtf8OnPosix, R"(\340\200\212)"},
      {"Surrogate", "\xED\xA0\x80", kUtf8OnPosix, R"(\355\240\200)"},
      {"JapaneseKept", "日本語のファイル.pl", kUtf8OnPosix, "日本語のファイル.pl"},
      {"ReplacementCharacterKept", "\uFFFD", kUtf8OnPosix, "\uFFFD"},
      {"EmojiKept", "😀.pl", kUtf8OnPosix, "😀.pl"},
      // Bytes: only C0 and DEL are escaped, and every 0x5C is doubled, a Shift_JIS trail byte
      // included ("ソ" is 83 5C), so that the bytes shown read one way; every byte from 0x80 up may
      // be part of a Shift_JIS character and is shown as it is.
      {"BytesLineEndAndTab", "a\nb\tc\x7F", kBytesOnPosix, R"(a\nb\tc\177)"},
      {"BytesBackslashDoubled", R"(a\nb)", kBytesOnPosix, R"(a\\nb)"},
      {"BytesShiftJisKept", "\x83\x5C\x82\xA0\x9B\xFF", kBytesOnPosix,
       "\x83\x5C\x5C\x82\xA0\x9B\xFF"},
      {"BytesUtf8ControlsKept", "\xC2\x85\u202E", kBytesOnPosix, "\xC2\x85\u202E"},
  };
  for (const OnOneLineCase& test_case : cases) {
    EXPECT_EQ(OnOneLine(test_case.name, test_case.reading), test_case.shown) << test_case.what;
  }
}

TEST(OnOneLineTest, CLocaleNamesAreBytesWithBackslashesDoubled) {
  // The unit tests run with LC_ALL=C, on POSIX.
  EXPECT_EQ(NameIn(TextForm::kBytes, "\xC2\x85\\\n"), "\xC2\x85\\\\\\n");
}

}  // namespace
}  // namespace firstline
