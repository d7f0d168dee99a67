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

}  // namespace
}  // namespace firstline
