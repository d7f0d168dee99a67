// Unit tests of the Win32 platform layer, built with mingw and run under Wine with code page 932:
// stepping by characters of the ANSI code page, the base directory's separator, absolute paths,
// and the string resources that must hold the report's texts byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arguments.h"
#include "console_text.h"
#include "platform.h"

namespace firstline {
namespace {

// Shift_JIS bytes of characters whose second byte is 0x5C.
const std::string kSo = "\x83\x5C";    // ソ
const std::string kHyou = "\x95\x5C";  // 表

TEST(CharacterLengthTest, DoubleByteCharacterIsOneStep) {
  std::string text = "a" + kSo + "\\";
  EXPECT_EQ(platform::CharacterLength(text, 0), 1u);
  EXPECT_EQ(platform::CharacterLength(text, 1), 2u);
  EXPECT_EQ(platform::CharacterLength(text, 3), 1u);
}

struct SplitCase {
  std::string line;
  std::vector<std::string> tokens;
};

TEST(SplitCommandLineTest, StepsByCharactersOfTheCodePage) {
  const SplitCase cases[] = {
      {"prog " + kSo + " " + kHyou, {"prog", kSo, kHyou}},
      {"prog \"" + kHyou + "\"x " + kSo + "\\", {"prog", kHyou + "x", kSo + "\\"}},
      {"\"C:\\" + kSo + "\\t.exe\" \"a b\"", {"C:\\" + kSo + "\\t.exe", "a b"}},
  };
  for (const SplitCase& test_case : cases) {
    EXPECT_EQ(SplitCommandLine(test_case.line, platform::CharacterLength), test_case.tokens)
        << test_case.line;
  }
}

TEST(AppendSeparatorTest, LooksAtTheLastCharacter) {
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\", "C:\\"},
      {"C:\\dir", "C:\\dir\\"},
      {"C:\\" + kSo, "C:\\" + kSo + "\\"},
      {"C:\\" + kHyou, "C:\\" + kHyou + "\\"},
      {"C:\\" + kSo + "\\", "C:\\" + kSo + "\\"},
      {"\\\\server\\share", "\\\\server\\share\\"},
  };
  for (const auto& [directory, expected] : cases) {
    std::string appended = directory;
    platform::AppendSeparator(&appended);
    EXPECT_EQ(appended, expected) << directory;
  }
}

TEST(IsAbsolutePathTest, RootsAndDrivesAreAbsolute) {
  const std::pair<std::string, bool> cases[] = {
      {"\\dir\\t.txt", true}, {"/dir/t.txt", true}, {"C:\\t.txt", true},
      {"c:t.txt", true},      {"t.txt", false},     {"dir\\t.txt", false},
      {"1:t.txt", false},     {kSo + ":x", false},  {"", false},
  };
  for (const auto& [path, absolute] : cases) {
    EXPECT_EQ(platform::IsAbsolutePath(path), absolute) << path;
  }
}

TEST(IsExistingFileTest, DirectoriesAndNulsNeverPass) {
  std::string program = platform::ProgramFileName();
  platform::FileIdentity identity;
  EXPECT_TRUE(platform::IsExistingFile(program, &identity)) << "run the test in its own directory";
  EXPECT_NE(identity.index, 0u);
  EXPECT_FALSE(platform::IsExistingFile(".", &identity));
  EXPECT_FALSE(platform::IsExistingFile(program + std::string(1, '\0') + "x", &identity));
}

TEST(ProgramFileNameTest, IsTheFileNameWithoutDirectory) {
  EXPECT_EQ(platform::ProgramFileName(), "platform_win32_test.exe");
}

// The texts the resources hold, as failure_report.cc writes them.
struct ResourceCase {
  int id;
  const char* utf8;
};

TEST(LoadResourceTextTest, ResourcesHoldTheReportTextsInShiftJis) {
  const ResourceCase cases[] = {
      {platform::kResourceInOutError, "I/O エラー (%d)"},
      {2, "ファイルが見つかりません"},
      {3, "ファイル名の指定が間違っています"},
      {4, "オープンしたファイルが多すぎます"},
      {5, "ファイルへのアクセスが拒否されました"},
      {100, "ファイルの末尾以降を読み込みました"},
      {101, "ディスクがいっぱいです"},
      {106, "入力値が数値ではありません"},
      {platform::kResourceReportTemplate, "%s がモジュール %s の %p で発生しました。\r\n%s%s\r\n"},
      {platform::kResourceOutOfMemory, "メモリが足りません"},
  };
  for (const ResourceCase& test_case : cases) {
    std::string text;
    ASSERT_TRUE(platform::LoadResourceText(test_case.id, &text)) << test_case.id;
    EXPECT_EQ(text, Utf8ToShiftJis(test_case.utf8)) << test_case.id;
  }
  std::string missing;
  EXPECT_FALSE(platform::LoadResourceText(7, &missing));
}

TEST(ConsoleTextTest, FixedTextsAreShiftJisWhateverTheLocale) {
  EXPECT_FALSE(platform::ConsoleUsesUtf8());
  EXPECT_EQ(ConsoleText("ファイル名が不正です。"), Utf8ToShiftJis("ファイル名が不正です。"));
}

}  // namespace
}  // namespace firstline
