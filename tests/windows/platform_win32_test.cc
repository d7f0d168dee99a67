// Unit tests of the Win32 platform layer, built with mingw and run under Wine with code page 932:
// exact conversions of lines to the code page, the base directory's separator, absolute paths,
// devices, full paths of names that end in a dot or a blank, the string resources that must hold
// the table's texts byte for byte, private new files, what a replacement keeps, and the exchange
// of names, there and back, or refused. The replace transaction's own tests, shared with Linux,
// are built in as well.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "console_text.h"
#include "error_codes.h"
#include "fixed_texts.h"
#include "platform.h"
#include "rewrite_file.h"
#include "safe_replace.h"
#include "stop_requests.h"

namespace firstline {
namespace {

// Shift_JIS bytes of characters whose second byte is 0x5C.
const std::string kSo = "\x83\x5C";    // ソ
const std::string kHyou = "\x95\x5C";  // 表

struct LineCase {
  std::string text;  // UTF-8, as given in Unicode.
  int error;
  std::string line;  // The bytes of code page 932.
};

TEST(InputToLineTest, ConvertsExactlyOrRefuses) {
  const LineCase cases[] = {
      {"#!/usr/bin/perl", kSuccess, "#!/usr/bin/perl"},
      {"ソ表", kSuccess, kSo + kHyou},
      {std::string("a\0b", 3), kSuccess, std::string("a\0b", 3)},
      {"", kSuccess, ""},
      // Best fit would make ¥ a backslash and the Hangul and the emoji question marks.
      {"a¥b", kNoMapping, ""},
      {"perl # 한", kNoMapping, ""},
      {"😀", kNoMapping, ""},
      {"\xED\xA0\x80", kNoMapping, ""},  // A lone surrogate.
  };
  for (const LineCase& test_case : cases) {
    std::string line;
    EXPECT_EQ(platform::InputToLine(test_case.text, platform::InputEncoding::kUnicode, &line),
              test_case.error)
        << test_case.text;
    if (test_case.error == kSuccess) EXPECT_EQ(line, test_case.line) << test_case.text;
  }
  std::string line;
  ASSERT_EQ(platform::InputToLine("\x81\xFF", platform::InputEncoding::kCodePage, &line), kSuccess);
  EXPECT_EQ(line, "\x81\xFF");  // Bytes of the code page stay as they are.
}

TEST(InputToPathTest, CodePageBytesBecomeUnicodeNames) {
  EXPECT_EQ(platform::InputToPath(kSo + "\\" + kHyou, platform::InputEncoding::kCodePage),
            "ソ\\表");
  EXPECT_EQ(platform::InputToPath("a¥b.pl", platform::InputEncoding::kUnicode), "a¥b.pl");
}

TEST(AppendSeparatorTest, LooksAtTheLastCharacter) {
  // Paths are UTF-8 inside the layer: no byte of ソ (E3 82 BD) or 表 is a backslash.
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\", "C:\\"},         {"C:\\dir", "C:\\dir\\"},
      {"C:\\ソ", "C:\\ソ\\"},   {"C:\\表", "C:\\表\\"},
      {"C:\\ソ\\", "C:\\ソ\\"}, {"\\\\server\\share", "\\\\server\\share\\"},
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

// The place of the file at `path`: its folder and its own name.
platform::Place At(const std::string& path) {
  std::size_t name_start = platform::NameStart(path);
  platform::Place place{nullptr, path.substr(name_start)};
  EXPECT_EQ(platform::OpenFolder(path.substr(0, name_start), &place.folder), kSuccess) << path;
  return place;
}

// Opens the existing file at `path` as a run finds it, and lets it go; its facts go to `*facts`.
int OpenAndClose(const std::string& path, platform::FileFacts* facts) {
  platform::Place file;
  platform::FileHandle handle = platform::kNoHandle;
  int error = platform::OpenExistingFile(At(path), &file, &handle, facts);
  if (error == kSuccess) platform::CloseFile(handle);
  return error;
}

TEST(OpenExistingFileTest, DirectoriesDevicesAndNulsAreNoFile) {
  std::string program = platform::ProgramFileName();
  platform::FileFacts facts;
  EXPECT_EQ(OpenAndClose(program, &facts), kSuccess) << "run the test in its own directory";
  EXPECT_NE(facts.identity.index, 0u);
  for (const std::string& name : {std::string("."), program + std::string(1, '\0') + "x",
                                  std::string("NUL"), std::string("CON"), std::string("nul")}) {
    EXPECT_EQ(OpenAndClose(name, &facts), kFileNotFound) << name;
  }
}

// Makes the folder `folder` (a UTF-16 name) holding an empty file of each of `files` and a
// folder of each of `folders`.
void MakeFolderWith(const std::wstring& folder, const std::vector<std::wstring>& files,
                    const std::vector<std::wstring>& folders) {
  CreateDirectoryW(folder.c_str(), nullptr);
  for (const std::wstring& name : files) {
    HANDLE file = CreateFileW((folder + L"\\" + name).c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
  }
  for (const std::wstring& name : folders)
    CreateDirectoryW((folder + L"\\" + name).c_str(), nullptr);
}

// Removes a folder that MakeFolderWith made, with what it holds.
void RemoveFolderWith(const std::wstring& folder, const std::vector<std::wstring>& files,
                      const std::vector<std::wstring>& folders) {
  for (const std::wstring& name : files) DeleteFileW((folder + L"\\" + name).c_str());
  for (const std::wstring& name : folders) RemoveDirectoryW((folder + L"\\" + name).c_str());
  RemoveDirectoryW(folder.c_str());
}

struct ExpandCase {
  std::string argument;
  std::vector<std::string> files;
};

// Wildcards in the last part of a name are expanded to the files they match, in the order of
// their names and with the folder as given; folders never match, and a pattern that matches
// nothing, a wildcard in a folder's part and a plain name stand for themselves.
TEST(ExpandFileArgumentTest, WildcardsBecomeTheMatchingFilesInOrder) {
  const std::vector<std::wstring> made_files = {L"b.pl",  L"a.pl",  L"\u30bd.pl",
                                                L"c.txt", L"ab.pl", L"Makefile"};
  const std::vector<std::wstring> made_folders = {L"d.pl"};
  MakeFolderWith(L"expand", made_files, made_folders);
  const ExpandCase cases[] = {
      {"expand\\*.pl", {"expand\\a.pl", "expand\\ab.pl", "expand\\b.pl", "expand\\ソ.pl"}},
      {"expand/?.pl", {"expand/a.pl", "expand/b.pl", "expand/ソ.pl"}},
      {"expand\\c.tx?", {"expand\\c.txt"}},
      {"expand\\*.", {"expand\\Makefile"}},
      {"expand\\d.*", {"expand\\d.*"}},
      {"expand\\*.none", {"expand\\*.none"}},
      {"exp*\\a.pl", {"exp*\\a.pl"}},
      {"expand\\a.pl", {"expand\\a.pl"}},
  };
  for (const ExpandCase& test_case : cases) {
    // What the list held before stays first.
    std::vector<std::string> files = {"earlier"};
    platform::ExpandFileArgument(test_case.argument, &files);
    std::vector<std::string> expected = {"earlier"};
    expected.insert(expected.end(), test_case.files.begin(), test_case.files.end());
    EXPECT_EQ(files, expected) << test_case.argument;
  }
  RemoveFolderWith(L"expand", made_files, made_folders);
}

// A file counts by its long name alone, compared without regard to case: the short names the
// system makes (INDE~1.CGI for index.cgi_old) match nothing. Hidden and system files are left
// out, and the names come in the order Windows shows them, case ignored.
TEST(ExpandFileArgumentTest, LongNamesOfListedFilesMatchWithoutRegardToCase) {
  const std::vector<std::wstring> made_files = {
      L"index.cgi", L"index.cgi_old", L"index.cgi2", L"old.pl_bak", L"Z.pl",
      L"[a].pl",    L"a.pl",          L"B2.pl",      L"h.pl",       L"s.pl"};
  MakeFolderWith(L"expand-long", made_files, {});
  ASSERT_TRUE(SetFileAttributesW(L"expand-long\\h.pl", FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(SetFileAttributesW(L"expand-long\\s.pl", FILE_ATTRIBUTE_SYSTEM));
  const std::vector<std::string> scripts = {"expand-long\\a.pl", "expand-long\\B2.pl",
                                            "expand-long\\Z.pl", "expand-long\\[a].pl"};
  const ExpandCase cases[] = {
      {"expand-long\\*.cgi", {"expand-long\\index.cgi"}},
      {"expand-long\\*.PL_", {"expand-long\\*.PL_"}},
      {"expand-long\\*.pl", scripts},
      {"expand-long\\*.PL", scripts},
      {"expand-long\\INDEX.*",
       {"expand-long\\index.cgi", "expand-long\\index.cgi2", "expand-long\\index.cgi_old"}},
  };
  for (const ExpandCase& test_case : cases) {
    std::vector<std::string> files;
    platform::ExpandFileArgument(test_case.argument, &files);
    EXPECT_EQ(files, test_case.files) << test_case.argument;
  }
  SetFileAttributesW(L"expand-long\\s.pl", FILE_ATTRIBUTE_NORMAL);
  RemoveFolderWith(L"expand-long", made_files, {});
}

TEST(ProgramFileNameTest, IsTheFileNameWithoutDirectory) {
  EXPECT_EQ(platform::ProgramFileName(), "platform_win32_test.exe");
}

TEST(LoadResourceTextTest, ResourcesHoldTheTableTexts) {
  for (const FixedText& text : kResourceTexts) {
    std::string loaded;
    ASSERT_TRUE(platform::LoadResourceText(text.resource_id, &loaded)) << text.resource_id;
    EXPECT_EQ(loaded, text.utf8) << text.resource_id;
    EXPECT_EQ(LocalText(text), Utf8ToShiftJis(text.utf8)) << text.resource_id;
    EXPECT_EQ(LocalText(text, TextForm::kUnicode), text.utf8) << text.resource_id;
  }
  std::string missing;
  EXPECT_FALSE(platform::LoadResourceText(7, &missing));
}

// The \\?\ form of the ASCII `path`, which reaches any name, however long, as it is.
std::wstring VerbatimForm(const std::string& path) {
  std::wstring wide(path.begin(), path.end());
  if (wide.rfind(L"\\\\?\\", 0) == 0) return wide;
  wchar_t full[1024];
  DWORD length = GetFullPathNameW(wide.c_str(), 1024, full, nullptr);
  EXPECT_TRUE(length > 0 && length < 1024) << path;
  return L"\\\\?\\" + std::wstring(full, length);
}

void WriteTestFile(const std::string& path, const std::string& bytes) {
  HANDLE file = CreateFileW(VerbatimForm(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD done = 0;
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
  ASSERT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr));
  CloseHandle(file);
}

std::string ReadTestFile(const std::string& path) {
  platform::FileHandle handle = platform::kNoHandle;
  platform::FileFacts facts;
  EXPECT_EQ(platform::OpenFileToRead(At(path), &handle, &facts), kSuccess) << path;
  char buffer[256];
  std::size_t count = 0;
  EXPECT_EQ(platform::ReadBytes(handle, buffer, sizeof buffer, &count), kSuccess);
  platform::CloseFile(handle);
  return std::string(buffer, count);
}

// Rewrites the file at `path`, whose first line is "old", as a run over it alone does, with
// "new" in its place and requests to stop deferred; tells how the work on it ended.
RewriteOutcome RewriteAlone(const std::string& path) {
  StopDeferral stops_deferred;
  FoundFile found;
  EXPECT_EQ(FileFinder().Find(path, &found), kSuccess) << path;
  RewriteBatch batch;
  batch.Add(path, std::move(found), "old", "new");
  RewriteOutcome outcome = RewriteOutcome::kUnchanged;
  batch.Finish([&](const RewriteResult& result) { outcome = result.outcome; });
  return outcome;
}

// The DACL of the file at `path` in the system's string form, or "?" when it cannot be read.
std::wstring DaclOf(const std::string& path) {
  std::wstring wide(path.begin(), path.end());
  DWORD size = 0;
  GetFileSecurityW(wide.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &size);
  std::vector<char> descriptor(size + 1);
  LPWSTR text = nullptr;
  if (!GetFileSecurityW(wide.c_str(), DACL_SECURITY_INFORMATION, descriptor.data(), size, &size) ||
      !ConvertSecurityDescriptorToStringSecurityDescriptorW(
          descriptor.data(), SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
    return L"?";
  }
  std::wstring dacl = text;
  LocalFree(text);
  return dacl;
}

// The process's user as a SID string.
std::wstring UserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return L"?";
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<DWORD> user(size / sizeof(DWORD) + 1);
  LPWSTR text = nullptr;
  bool got = GetTokenInformation(token, TokenUser, user.data(), size, &size) &&
             ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &text);
  CloseHandle(token);
  std::wstring sid = got ? text : L"?";
  LocalFree(text);
  return sid;
}

// The trustees of the entries of a DACL in string form, "(A;;FA;;;SY)" giving "SY".
std::vector<std::wstring> Trustees(const std::wstring& dacl) {
  std::vector<std::wstring> trustees;
  for (std::size_t end = dacl.find(L')'); end != std::wstring::npos;
       end = dacl.find(L')', end + 1)) {
    std::size_t start = dacl.rfind(L';', end);
    if (start != std::wstring::npos) trustees.push_back(dacl.substr(start + 1, end - start - 1));
  }
  return trustees;
}

TEST(CreateNewFileTest, OnlyTheUserMayUseItAndTheNewContentIsHidden) {
  // A file made the ordinary way grants others access, so the check below can tell.
  WriteTestFile("ordinary.txt", "x");
  std::vector<std::wstring> ordinary = Trustees(DaclOf("ordinary.txt"));
  DeleteFileA("ordinary.txt");
  EXPECT_TRUE(std::any_of(ordinary.begin(), ordinary.end(),
                          [](const std::wstring& trustee) { return trustee != UserSid(); }));
  const std::pair<platform::Holding, DWORD> cases[] = {
      {platform::Holding::kNewContent, FILE_ATTRIBUTE_HIDDEN},
      {platform::Holding::kOldContent, 0},
  };
  for (const auto& [holding, hidden] : cases) {
    platform::FileHandle handle = platform::kNoHandle;
    std::string path = holding == platform::Holding::kNewContent ? ".private-new" : "private-old";
    ASSERT_EQ(platform::CreateExclusive(At(path), holding, &handle), kSuccess);
    EXPECT_EQ(platform::CreateExclusive(At(path), holding, &handle), kFileExists);
    platform::CloseFile(handle);
    // Wine shows the system account beside the user on every file; Windows shows the user alone.
    for (const std::wstring& trustee : Trustees(DaclOf(path))) {
      EXPECT_TRUE(trustee == UserSid() || trustee == L"SY") << path;
    }
    EXPECT_FALSE(Trustees(DaclOf(path)).empty()) << path;
    EXPECT_EQ(GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_HIDDEN, hidden) << path;
    platform::RemoveFile(At(path));
  }
}

TEST(ReplacedFileTest, KeepsTheTargetsSecurityAndAttributes) {
  const std::string path = "replace-kept.txt";
  WriteTestFile(path, "old\r\n");
  ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_ARCHIVE));
  std::wstring dacl = DaclOf(path);
  DWORD attributes = GetFileAttributesA(path.c_str());
  ASSERT_EQ(RewriteAlone(path), RewriteOutcome::kLineReplaced);
  EXPECT_EQ(ReadTestFile(path), "new\r\n");
  EXPECT_EQ(DaclOf(path), dacl);
  EXPECT_EQ(GetFileAttributesA(path.c_str()), attributes);
  DeleteFileA(path.c_str());
}

// The names of the files in the folder `folder`, in order.
std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found{};
  HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) names.push_back(found.cFileName);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

// The folder part of `path`, up to its last separator.
std::string FolderOf(const std::string& path) { return path.substr(0, path.find_last_of('\\')); }

// A folder of its own for the files of one test, removed with what it holds at the end.
class ExchangeTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(CreateDirectoryA(kFolder, nullptr)); }
  void TearDown() override {
    for (const std::string& name : FilesIn(kFolder)) platform::RemoveFile(At(In(name)));
    RemoveDirectoryA(kFolder);
  }
  static std::string In(const std::string& name) { return std::string(kFolder) + "\\" + name; }

  static constexpr const char* kFolder = "exchange";
};

// Names the new content may have when it takes the target's place: a new file's own, one shaped
// like a backup of the replace call, as the file that came out of the name is when it is given
// the name back, and one long enough that a backup name made by adding to it would pass the
// limit of 255 bytes.
const std::string kNewNames[] = {".t.txt.abc123", ".t.txt.abc123~0123abcd", std::string(250, 'n')};

// The exchange ends in the same state both ways: each content at a name the caller is told, the
// name given away gone, and no other file left beside them.
TEST_F(ExchangeTest, ThereAndBackKeepsBothContentsAtKnownNames) {
  for (const std::string& name : kNewNames) {
    const std::string target = In("t.txt");
    WriteTestFile(target, "old\r\n");
    WriteTestFile(In(name), "new\r\n");
    platform::Place displaced;
    ASSERT_EQ(platform::ReplaceKeepingOld(At(In(name)), At(target), &displaced), kSuccess) << name;
    EXPECT_EQ(ReadTestFile(target), "new\r\n") << name;
    EXPECT_EQ(ReadTestFile(displaced.ShownPath()), "old\r\n") << name;
    EXPECT_EQ(FolderOf(displaced.ShownPath()), kFolder) << name;
    platform::FileFacts facts;
    EXPECT_EQ(OpenAndClose(In(name), &facts), kFileNotFound) << name;
    // Back again, from the name the old content was put at.
    platform::Place returned;
    ASSERT_EQ(platform::ReplaceKeepingOld(displaced, At(target), &returned), kSuccess) << name;
    EXPECT_EQ(ReadTestFile(target), "old\r\n") << name;
    EXPECT_EQ(ReadTestFile(returned.ShownPath()), "new\r\n") << name;
    EXPECT_EQ(FolderOf(returned.ShownPath()), kFolder) << name;
    std::vector<std::string> left = {"t.txt", returned.name};
    std::sort(left.begin(), left.end());
    EXPECT_EQ(FilesIn(kFolder), left) << name;
    EXPECT_EQ(platform::RemoveFile(returned), kSuccess) << name;
  }
}

TEST_F(ExchangeTest, FailedReplaceCallIsRefusedRatherThanFollowedByAMove) {
  // The replace call wants the new file to itself and fails while another handle holds it; a
  // move over the file would still go through, and drop the file's security descriptor and
  // named streams.
  const std::string target = In("exchange-target.txt");
  const std::string replacement = In("exchange-new.txt");
  WriteTestFile(target, "old\r\n");
  WriteTestFile(replacement, "new\r\n");
  HANDLE held = CreateFileA(replacement.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  platform::Place displaced;
  int error = platform::ReplaceKeepingOld(At(replacement), At(target), &displaced);
  CloseHandle(held);
  EXPECT_EQ(error, kCannotExchange);
  EXPECT_EQ(ReadTestFile(target), "old\r\n");
  EXPECT_EQ(ReadTestFile(replacement), "new\r\n");
  // Nothing else is left: the name reserved for the backup goes too.
  EXPECT_EQ(FilesIn(kFolder),
            (std::vector<std::string>{"exchange-new.txt", "exchange-target.txt"}));
}

// A name that ends in a dot or a blank, which only the \\?\ form of a path reaches: the system
// drops the end of the last name of any other path. The file under the shorter name differs.
class NameEndTest : public testing::TestWithParam<const char*> {};

// The \\?\ form of `name` in the current folder.
std::string VerbatimPath(const std::string& name) {
  std::string directory;
  EXPECT_TRUE(platform::CurrentDirectory(&directory));
  platform::AppendSeparator(&directory);
  return "\\\\?\\" + directory + name;
}

// The path of the place where the file `path` names is found, once it is opened and read.
std::string PlacedAt(const std::string& path) {
  platform::Place file;
  platform::FileHandle handle = platform::kNoHandle;
  platform::FileFacts facts;
  EXPECT_EQ(platform::OpenExistingFile(At(path), &file, &handle, &facts), kSuccess) << path;
  char buffer[16];
  std::size_t count = 0;
  EXPECT_EQ(platform::ReadBytes(handle, buffer, sizeof buffer, &count), kSuccess) << path;
  EXPECT_GT(count, 0u) << path;
  platform::CloseFile(handle);
  return file.ShownPath();
}

TEST_P(NameEndTest, IsPlacedByItselfAndReplaced) {
  std::string name = std::string("name-end.txt") + GetParam();
  std::string path = VerbatimPath(name);
  WriteTestFile("name-end.txt", "other\r\n");
  WriteTestFile(path, "old\r\n");
  EXPECT_EQ(PlacedAt(path), path);
  // A wildcard that stands for it hands it on in that form as well.
  std::vector<std::string> expanded;
  platform::ExpandFileArgument("name-end.tx*", &expanded);
  EXPECT_EQ(expanded, (std::vector<std::string>{"name-end.txt", path}));
  EXPECT_EQ(RewriteAlone(path), RewriteOutcome::kLineReplaced);
  EXPECT_EQ(ReadTestFile(path), "new\r\n");
  EXPECT_EQ(ReadTestFile("name-end.txt"), "other\r\n");
  platform::RemoveFile(At(path));
  platform::RemoveFile(At("name-end.txt"));
}

INSTANTIATE_TEST_SUITE_P(Ends, NameEndTest, testing::Values(".", " "),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(*info.param == '.' ? "Dot" : "Blank");
                         });

// Any other path places the file by its plain full path, as the user would write it.
TEST(OpenExistingFileTest, PlacesTheFileByItsPlainFullPath) {
  WriteTestFile("resolve.txt", "x");
  std::string directory;
  ASSERT_TRUE(platform::CurrentDirectory(&directory));
  platform::AppendSeparator(&directory);
  EXPECT_EQ(PlacedAt("resolve.txt"), directory + "resolve.txt");
  platform::RemoveFile(At("resolve.txt"));
  platform::Place file;
  platform::FileHandle handle = platform::kNoHandle;
  platform::FileFacts facts;
  EXPECT_EQ(platform::OpenExistingFile(At("resolve.txt"), &file, &handle, &facts), kFileNotFound);
}

TEST(ConsoleTextTest, FixedTextsAreShiftJisWhateverTheLocale) {
  EXPECT_FALSE(platform::TextBytesAreUtf8());
  EXPECT_EQ(ConsoleText("ファイル名が不正です。"), Utf8ToShiftJis("ファイル名が不正です。"));
}

}  // namespace
}  // namespace firstline
