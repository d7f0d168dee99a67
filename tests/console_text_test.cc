#include "console_text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>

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
  std::vector<FixedText> texts = {kSearchPrompt,       kSearchPromptDefault,    kReplacementPrompt,
                                  kTargetPrompt,       kNotFoundMessage,        kReadFailedMessage,
                                  kWriteFailedMessage, kChangedMeanwhileMessage};
  texts.insert(texts.end(), std::begin(kResourceTexts), std::end(kResourceTexts));
  for (const FixedText& text : texts) {
    EXPECT_EQ(Utf8ToShiftJis(text.utf8), test::ToCp932(std::string(text.utf8))) << text.utf8;
  }
  for (const auto& [text, count] : kCounts) {
    EXPECT_EQ(Utf8ToShiftJis(text.utf8).size(), count) << text.utf8;
  }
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
