// Unit tests of the Win32 platform layer, built with mingw and run under Wine with code page 932:
// stepping by characters of the ANSI code page, the base directory's separator, absolute paths,
// devices, the string resources that must hold the table's texts byte for byte, a name given
// to another file during a replacement, and a replace call that fails.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "arguments.h"
#include "console_text.h"
#include "error_codes.h"
#include "fixed_texts.h"
#include "platform.h"
#include "safe_replace.h"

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

TEST(FindExistingFileTest, DirectoriesDevicesAndNulsNeverPass) {
  std::string program = platform::ProgramFileName();
  platform::FileIdentity identity;
  EXPECT_TRUE(platform::FindExistingFile(program, &identity))
      << "run the test in its own directory";
  EXPECT_NE(identity.index, 0u);
  for (const std::string& name : {std::string("."), program + std::string(1, '\0') + "x",
                                  std::string("NUL"), std::string("CON"), std::string("nul")}) {
    EXPECT_FALSE(platform::FindExistingFile(name, &identity)) << name;
  }
}

TEST(ProgramFileNameTest, IsTheFileNameWithoutDirectory) {
  EXPECT_EQ(platform::ProgramFileName(), "platform_win32_test.exe");
}

TEST(LoadResourceTextTest, ResourcesHoldTheTableTextsInShiftJis) {
  for (const FixedText& text : kResourceTexts) {
    std::string loaded;
    ASSERT_TRUE(platform::LoadResourceText(text.resource_id, &loaded)) << text.resource_id;
    EXPECT_EQ(loaded, Utf8ToShiftJis(text.utf8)) << text.resource_id;
  }
  std::string missing;
  EXPECT_FALSE(platform::LoadResourceText(7, &missing));
}

void WriteTestFile(const std::string& path, const std::string& bytes) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD done = 0;
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
  ASSERT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr));
  CloseHandle(file);
}

std::string ReadTestFile(const std::string& path) {
  platform::FileHandle handle = platform::kNoHandle;
  EXPECT_EQ(platform::OpenFileToRead(path, &handle), kSuccess) << path;
  char buffer[256];
  std::size_t count = 0;
  EXPECT_EQ(platform::ReadBytes(handle, buffer, sizeof buffer, &count), kSuccess);
  platform::CloseFile(handle);
  return std::string(buffer, count);
}

// Starts replacing `path` as a run that read it would, and writes new content.
void BeginAndWrite(const std::string& path, SafeReplace& replacement) {
  platform::FileHandle handle = platform::kNoHandle;
  ASSERT_EQ(platform::OpenFileToRead(path, &handle), kSuccess);
  platform::FileFacts facts;
  ASSERT_EQ(platform::QueryFile(handle, &facts), kSuccess);
  platform::CloseFile(handle);
  ASSERT_EQ(replacement.Begin(path, facts), kSuccess);
  ASSERT_EQ(platform::WriteBytes(replacement.output(), "new\r\n", 5), kSuccess);
}

TEST(SafeReplaceTest, TheFileReadIsReplaced) {
  const std::string path = "replace-target.txt";
  WriteTestFile(path, "old\r\n");
  SafeReplace replacement;
  BeginAndWrite(path, replacement);
  EXPECT_EQ(replacement.Commit(), kSuccess);
  EXPECT_EQ(ReadTestFile(path), "new\r\n");
  DeleteFileA(path.c_str());
}

TEST(SafeReplaceTest, AnotherFileGivenTheNameIsNeverReplaced) {
  const std::string path = "replace-target.txt";
  const std::string other = "replace-other.txt";
  WriteTestFile(path, "old\r\n");
  WriteTestFile(other, "other\r\n");
  SafeReplace replacement;
  BeginAndWrite(path, replacement);
  ASSERT_TRUE(MoveFileExA(other.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(replacement.Commit(), kFileChanged);
  EXPECT_EQ(ReadTestFile(path), "other\r\n");
  DeleteFileA(path.c_str());
}

TEST(ExchangeNamesTest, FailedReplaceCallIsRefusedRatherThanFollowedByAMove) {
  // The replace call wants the new file to itself and fails while another handle holds it; a
  // move over the file would still go through, and drop the file's security descriptor and
  // named streams.
  const std::string path = "exchange-target.txt";
  const std::string replacement = "exchange-new.txt";
  WriteTestFile(path, "old\r\n");
  WriteTestFile(replacement, "new\r\n");
  HANDLE held = CreateFileA(replacement.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  std::string displaced;
  int error = platform::ExchangeNames(replacement, path, &displaced);
  CloseHandle(held);
  EXPECT_EQ(error, kAccessDenied);
  EXPECT_EQ(ReadTestFile(path), "old\r\n");
  EXPECT_EQ(ReadTestFile(replacement), "new\r\n");
  DeleteFileA(path.c_str());
  DeleteFileA(replacement.c_str());
}

TEST(ConsoleTextTest, FixedTextsAreShiftJisWhateverTheLocale) {
  EXPECT_FALSE(platform::ConsoleUsesUtf8());
  EXPECT_EQ(ConsoleText("ファイル名が不正です。"), Utf8ToShiftJis("ファイル名が不正です。"));
}

}  // namespace
}  // namespace firstline
