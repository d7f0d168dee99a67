// Cases only the Windows build can show, run against firstline.exe under Wine: raw command lines
// handed over byte for byte by launch.exe, file attributes, the path length limit, a folder
// whose name ends in the byte 0x5C, hard links, symbolic links, and names that end in a dot. The
// programs come from the environment:
// FIRSTLINE_UNDER_TEST (firstline.exe), FIRSTLINE_RUNNER (run-32-bit.sh or wine.sh) and
// FIRSTLINE_LAUNCHER.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>

#include "test_support.h"

namespace firstline::test {
namespace {

const std::string kTail = "print 1;\r\n";

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') ADD_FAILURE() << name << " is not set";
  return value != nullptr ? value : "";
}

// The Windows form of a Unix path: Wine's drive Z: is the Unix root.
std::string WindowsPath(std::string path) {
  for (char& byte : path) {
    if (byte == '/') byte = '\\';
  }
  return "Z:" + path;
}

// Runs `arguments` (a Windows program and its arguments) under Wine in `directory`.
ProcessResult RunUnderWine(std::vector<std::string> arguments, const std::string& directory,
                           const std::string& input) {
  ProcessOptions options;
  options.argv = {Environment("FIRSTLINE_RUNNER")};
  options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
  options.directory = directory;
  options.input = input;
  return RunProcess(options);
}

// Runs firstline.exe with `arguments`.
ProcessResult RunFirstline(std::vector<std::string> arguments, const std::string& directory,
                           const std::string& input = "") {
  arguments.insert(arguments.begin(), Environment("FIRSTLINE_UNDER_TEST"));
  return RunUnderWine(arguments, directory, input);
}

// Runs firstline.exe with the raw command line `line` (Shift_JIS bytes). With `by_line`, the
// system finds the program from the line's first token instead of being told it.
ProcessResult RunRawLine(const std::string& line, const std::string& directory,
                         const std::string& input, bool by_line = false) {
  std::string line_file = directory + "/command.line";
  WriteFileBytes(line_file, line);
  std::string program = by_line ? "-" : Environment("FIRSTLINE_UNDER_TEST");
  return RunUnderWine({Environment("FIRSTLINE_LAUNCHER"), program, line_file}, directory, input);
}

// Raw command lines and the arguments 1 to 3 they must give; none where it is not given. A
// missing argument is asked for: the answers are "S" for the search line, "R" for the replacement
// line and "t.txt" for the file, whose first line is argument 1 (or "S", or the default search
// line where argument 1 is given empty). So a wrong split shows as other prompts, or as a first
// line that does not match, or as another replacement.
struct RawLineCase {
  const char* name;
  std::string line;  // UTF-8, given to the program as Shift_JIS.
  std::optional<std::string> first, second, third;
};

void PrintTo(const RawLineCase& test_case, std::ostream* out) { *out << test_case.name; }

const RawLineCase kRawLineCases[] = {
    {"QuotedBlank", "prog \"a b\" c", "a b", "c", {}},
    // A token of quotes alone is an empty argument in its place.
    {"EmptyPairFirst", "prog \"\" x t.txt", "", "x", "t.txt"},
    {"EmptyPairBetween", "prog x \"\" t.txt", "x", "", "t.txt"},
    {"QuotesInsideToken", "prog a\"b c\"d", "ab cd", {}, {}},
    {"DoubledQuotes", "prog \"say \"\"hi\"\"\" z", "say hi", "z", {}},
    {"BackslashBeforeQuote", "prog \"C:\\dir\\\" b", "C:\\dir\\", "b", {}},
    {"EmptyPairInsideToken", "prog a\"\"b", "ab", {}, {}},
    {"UnclosedQuote", "prog \"a", "a", {}, {}},
    {"OnlyQuotes", "prog \"\"\"\"", "", {}, {}},
    {"QuotedBlankArgument", "prog \" \" x", " ", "x", {}},
    {"Tabs", "prog\tx\ty", "x", "y", {}},
    {"QuotedProgramPathWithBlanks", "\"C:\\Program Files\\t.exe\" one two t.txt", "one", "two",
     "t.txt"},
    // ソ and 表 end in the byte 0x5C; the arguments keep both bytes of each.
    {"SecondByteIsBackslash", "prog ソ 表", "ソ", "表", {}},
    {"SecondByteIsBackslashBeforeQuote", "prog \"表\"x ソ\\", "表x", "ソ\\", {}},
};

class RawLineTest : public testing::TestWithParam<RawLineCase> {};

TEST_P(RawLineTest, SplitsIntoTheArguments) {
  const RawLineCase& test_case = GetParam();
  ScopedTempDir directory;
  std::string first = !test_case.first           ? "S"
                      : test_case.first->empty() ? kPerl
                                                 : ToCp932(*test_case.first);
  WriteFileBytes(directory.Join("t.txt"), first + "\r\n" + kTail);
  std::string input, prompts;
  if (!test_case.first) {
    input += "S\r\n";
    prompts += SearchPromptLines();
  }
  if (!test_case.second) {
    input += "R\r\n";
    prompts += TextLine(kReplacementPrompt);
  }
  if (!test_case.third) {
    input += "t.txt\r\n";
    prompts += TextLine(kTargetPrompt);
  }
  ProcessResult result = RunRawLine(ToCp932(test_case.line), directory.path(), input);
  EXPECT_EQ(result.status, 0) << result.error;
  EXPECT_EQ(result.output, ToCp932(prompts));
  std::string second = test_case.second ? ToCp932(*test_case.second) : "R";
  EXPECT_EQ(ReadFileBytes(directory.Join("t.txt")), second + "\r\n" + kTail);
}

INSTANTIATE_TEST_SUITE_P(Lines, RawLineTest, testing::ValuesIn(kRawLineCases),
                         [](const testing::TestParamInfo<RawLineCase>& info) {
                           return std::string(info.param.name);
                         });

// The system itself finds the program from a quoted path with blanks on the line.
TEST(RawLineTest, ProgramFoundFromQuotedPathWithBlanks) {
  ScopedTempDir directory;
  std::string folder = directory.Join("Program Files");
  std::filesystem::create_directory(folder);
  std::filesystem::copy_file(Environment("FIRSTLINE_UNDER_TEST"), folder + "/firstline.exe");
  WriteFileBytes(directory.Join("t.txt"), kScript);
  std::string line = WindowsPath(folder) + "\\firstline.exe";
  line = '"' + line + "\" " + kPerl + " new t.txt";
  ProcessResult result = RunRawLine(line, directory.path(), "", true);
  EXPECT_EQ(result.status, 0) << result.error;
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(ReadFileBytes(directory.Join("t.txt")), "new\r\n" + kTail);
}

// Files that must be refused for writing, set up by a command run in their directory.
struct RefusedCase {
  const char* name;
  std::vector<std::string> setup;  // A Windows command under Wine; empty for none.
  mode_t mode;
};

void PrintTo(const RefusedCase& test_case, std::ostream* out) { *out << test_case.name; }

const RefusedCase kRefusedCases[] = {
    {"ReadOnlyByPermissions", {}, 0444},
    {"ReadOnlyByAttribute", {"attrib", "+r", "t.txt"}, 0644},
    {"Hidden", {"attrib", "+h", "t.txt"}, 0644},
    {"System", {"attrib", "+s", "t.txt"}, 0644},
};

class RefusedTest : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedTest, IsLeftUnchanged) {
  const RefusedCase& test_case = GetParam();
  ScopedTempDir directory;
  std::string target = directory.Join("t.txt");
  WriteFileBytes(target, kScript);
  chmod(target.c_str(), test_case.mode);
  if (!test_case.setup.empty()) {
    ASSERT_EQ(RunUnderWine(test_case.setup, directory.path(), "").status, 0);
  }
  ProcessResult result = RunFirstline({kPerl, "new", "t.txt"}, directory.path());
  EXPECT_EQ(result.status, 2) << result.error;
  EXPECT_EQ(result.output, ToCp932(TextLine(kWriteFailedMessage)));
  EXPECT_EQ(ReadFileBytes(target), kScript);
  EXPECT_EQ(ListDirectory(directory.path()), std::vector<std::string>{"t.txt"});
}

INSTANTIATE_TEST_SUITE_P(Attributes, RefusedTest, testing::ValuesIn(kRefusedCases),
                         [](const testing::TestParamInfo<RefusedCase>& info) {
                           return std::string(info.param.name);
                         });

// A file whose Windows path is `length` bytes long, in folders of their own under `directory`
// (a name of a Linux file system holds at most 255 bytes).
std::string FileWithPathLength(const ScopedTempDir& directory, std::size_t length) {
  std::string folder = directory.Join("d");
  std::filesystem::create_directory(folder);
  while (length - WindowsPath(folder).size() - 1 > 200) {
    folder += "/" + std::string(150, 'f');
    std::filesystem::create_directory(folder);
  }
  std::size_t used = WindowsPath(folder).size() + 1;
  return folder + "/" + std::string(length - used, 'n');
}

class PathLengthTest : public testing::TestWithParam<std::size_t> {};

// The 259 bytes of the ANSI calls are no limit: a longer path takes the \\?\ form.
TEST_P(PathLengthTest, LongPathsAreFound) {
  ScopedTempDir directory;
  std::string target = FileWithPathLength(directory, GetParam());
  ASSERT_EQ(WindowsPath(target).size(), GetParam());
  WriteFileBytes(target, kScript);
  ProcessResult result = RunFirstline({kPerl, "new", WindowsPath(target)}, directory.path());
  EXPECT_EQ(result.status, 0) << result.error;
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(ReadFileBytes(target), "new\r\n" + kTail);
}

INSTANTIATE_TEST_SUITE_P(Limits, PathLengthTest, testing::Values(259, 260, 600),
                         [](const testing::TestParamInfo<std::size_t>& info) {
                           return "Length" + std::to_string(info.param);
                         });

// In a folder named ソ (its last byte is 0x5C), a missing name is tried under the folder, not
// beside it: a byte-wise test would join "...ソ" and "t.txt" into the neighbour "ソt.txt".
TEST(BaseDirectoryTest, FolderEndingInByte5CStillGetsSeparator) {
  ScopedTempDir directory;
  std::string folder = directory.Join("ソ");
  std::filesystem::create_directory(folder);
  std::string neighbour = directory.Join("ソt.txt");
  WriteFileBytes(neighbour, kScript);
  ProcessResult result = RunFirstline({kPerl, "new", "t.txt"}, folder);
  EXPECT_EQ(result.status, 2) << result.error;
  EXPECT_EQ(result.output, ToCp932(TextLine(kNotFoundMessage)));
  EXPECT_EQ(ReadFileBytes(neighbour), kScript);
}

// A name that opens a device is no text file: it is refused before anything is read or written.
TEST(DeviceTest, DeviceNamesAreNotFound) {
  for (const char* name : {"NUL", "CON", "nul.txt", "COM1"}) {
    ScopedTempDir directory;
    ProcessResult result = RunFirstline({kPerl, "new", name}, directory.path());
    EXPECT_EQ(result.status, 2) << name << ": " << result.error;
    EXPECT_EQ(result.output, ToCp932(TextLine(kNotFoundMessage))) << name;
    EXPECT_EQ(ListDirectory(directory.path()), std::vector<std::string>{}) << name;
  }
}

// A real console: firstline.exe on a pseudo-terminal, which Wine makes a console. The Japanese
// texts are written in UTF-16 and must read right under a Western locale as under the Japanese
// one; what is typed is read in UTF-16, so a Hangul name is found and a Hangul line refused.
class ConsoleTest : public testing::TestWithParam<const char*> {};

// Runs firstline.exe with `arguments` on a terminal in `directory`; `talk` answers it there.
ProcessResult RunOnTerminal(std::vector<std::string> arguments, const std::string& directory,
                            const std::function<void(int controller)>& talk) {
  int controller = -1;
  int terminal = -1;
  // Raw from the start, as Wine's console sets it once it reads: typed before that, the CR of
  // Enter would reach it as LF.
  termios raw{};
  cfmakeraw(&raw);
  EXPECT_EQ(openpty(&controller, &terminal, nullptr, &raw, nullptr), 0);
  ProcessOptions options;
  options.argv = {Environment("FIRSTLINE_RUNNER"), Environment("FIRSTLINE_UNDER_TEST")};
  options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
  options.directory = directory;
  options.environment = {std::string("FIRSTLINE_WINE_LOCALE=") + ConsoleTest::GetParam()};
  options.input_fd = terminal;
  options.output_fd = terminal;
  options.while_running = [&](int) {
    close(terminal);
    talk(controller);
  };
  ProcessResult result = RunProcess(options);
  close(controller);
  return result;
}

TEST_P(ConsoleTest, TypedNameIsFoundAndPromptsReadRight) {
  ScopedTempDir directory;
  WriteFileBytes(directory.Join("한글.pl"), kScript);
  ProcessResult result = RunOnTerminal({kPerl}, directory.path(), [](int controller) {
    EXPECT_TRUE(WaitForText(controller, std::string(kReplacementPrompt.utf8)));
    ASSERT_EQ(write(controller, "new\r", 4), 4);
    EXPECT_TRUE(WaitForText(controller, std::string(kTargetPrompt.utf8)));
    std::string name = "한글.pl\r";
    ASSERT_EQ(write(controller, name.data(), name.size()), static_cast<ssize_t>(name.size()));
  });
  EXPECT_EQ(result.status, 0) << result.error;
  EXPECT_EQ(ReadFileBytes(directory.Join("한글.pl")), "new\r\n" + kTail);
}

TEST_P(ConsoleTest, LineOutsideTheCodePageIsRefusedReadably) {
  ScopedTempDir directory;
  WriteFileBytes(directory.Join("t.pl"), kScript);
  ProcessResult result =
      RunOnTerminal({kPerl, "new # 한", "t.pl"}, directory.path(), [](int controller) {
        EXPECT_TRUE(WaitForText(controller, std::string(kUnmappableLineMessage.utf8)));
      });
  EXPECT_EQ(result.status, 2) << result.error;
  EXPECT_EQ(ReadFileBytes(directory.Join("t.pl")), kScript);
}

// The help goes to a console in UTF-16 like every other text, and at once: nothing is asked or
// read. The console ends lines its own way, so each line of the help is looked for in turn.
TEST_P(ConsoleTest, HelpReadsRight) {
  ScopedTempDir directory;
  std::string shown;
  ProcessResult result = RunOnTerminal({"/?"}, directory.path(), [&](int controller) {
    shown = ShownOnTerminal(controller, "");
    // A run that asks instead of answering gets empty answers, and so ends.
    [[maybe_unused]] ssize_t ignored = write(controller, "\r\r", 2);
  });
  EXPECT_EQ(result.status, 0) << result.error;
  std::string help = std::string(kHelpText.utf8) + std::string(kHelpReadMe.utf8);
  std::size_t place = 0;
  for (std::size_t start = 0, end; start < help.size(); start = end + 1) {
    end = std::min(help.find('\n', start), help.size());
    if (end == start) continue;
    place = shown.find(help.substr(start, end - start), place);
    ASSERT_NE(place, std::string::npos) << help.substr(start, end - start) << "\nshown:\n" << shown;
  }
}

INSTANTIATE_TEST_SUITE_P(Locales, ConsoleTest, testing::Values("ja_JP.UTF-8", "C.UTF-8"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param[0] == 'j' ? "Japanese" : "Western");
                         });

// A file with a second name is rewritten in place: both names show the new content.
TEST(HardLinkTest, BothNamesShowTheNewContent) {
  ScopedTempDir directory;
  WriteFileBytes(directory.Join("t.txt"), kScript);
  ASSERT_EQ(link(directory.Join("t.txt").c_str(), directory.Join("other.txt").c_str()), 0);
  ProcessResult result = RunFirstline({kPerl, "new", "t.txt"}, directory.path());
  EXPECT_EQ(result.status, 0) << result.error;
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(ReadFileBytes(directory.Join("t.txt")), "new\r\n" + kTail);
  EXPECT_EQ(ReadFileBytes(directory.Join("other.txt")), "new\r\n" + kTail);
  EXPECT_EQ(ListDirectory(directory.path()), (std::vector<std::string>{"other.txt", "t.txt"}));
}

// Files and symbolic links set up in a folder, a file argument that reaches one of the files,
// through links or by a name that ends in a dot, and the file that must be rewritten.
struct LinkCase {
  const char* name;
  std::vector<std::string> files;                          // Each holds kScript.
  std::vector<std::pair<std::string, std::string>> links;  // A link's name and what it points at.
  std::string argument;  // Relative to the folder; "\\?\" in front makes it a full Windows path.
  std::string rewritten;
};

void PrintTo(const LinkCase& test_case, std::ostream* out) { *out << test_case.name; }

// Folders whose path is longer than 260 characters.
const std::string kLongFolder =
    std::string(100, 'a') + "/" + std::string(100, 'b') + "/" + std::string(100, 'c');

const LinkCase kLinkCases[] = {
    {"LinkToAScript", {"t.pl"}, {{"link.pl", "t.pl"}}, "link.pl", "t.pl"},
    {"LinkToALink", {"t.pl"}, {{"link.pl", "t.pl"}, {"outer.pl", "link.pl"}}, "outer.pl", "t.pl"},
    {"LinkIntoAnotherFolder", {"sub/t.pl"}, {{"link.pl", "sub/t.pl"}}, "link.pl", "sub/t.pl"},
    {"FolderReachedThroughALink", {"sub/t.pl"}, {{"linked", "sub"}}, "linked\\t.pl", "sub/t.pl"},
    // The system drops a dot at the end of a name from any path but a \\?\ one; the file under
    // the shorter name is another and stays as it was.
    {"NameEndingInADot", {"t.pl.", "t.pl"}, {}, "\\\\?\\t.pl.", "t.pl."},
    {"LinkToANameEndingInADot", {"t.pl.", "t.pl"}, {{"link.pl", "t.pl."}}, "link.pl", "t.pl."},
    // The path of the file finally named is longer than the classic limit of 260 characters.
    {"LinkToALongPath",
     {kLongFolder + "/t.pl"},
     {{"link.pl", kLongFolder + "/t.pl"}},
     "link.pl",
     kLongFolder + "/t.pl"},
};

// What the folder `root` holds, below it: each file with its content, each symbolic link with
// what it points at, each folder. Links are not followed.
std::map<std::string, std::string> FolderTree(const std::string& root) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    std::string name = entry.path().lexically_relative(root).string();
    if (entry.is_symlink()) {
      tree[name] = "-> " + std::filesystem::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      tree[name] = "folder";
    } else {
      tree[name] = ReadFileBytes(entry.path().string()).value_or("?");
    }
  }
  return tree;
}

class LinkTest : public testing::TestWithParam<LinkCase> {};

// A link stays a link and the file it finally points at is rewritten; nothing is removed, through
// a link or otherwise, and nothing is left behind.
TEST_P(LinkTest, TheFileFinallyNamedIsRewritten) {
  const LinkCase& test_case = GetParam();
  ScopedTempDir directory;
  std::filesystem::create_directory(directory.Join("sub"));
  for (const std::string& file : test_case.files) {
    std::filesystem::create_directories(std::filesystem::path(directory.Join(file)).parent_path());
    WriteFileBytes(directory.Join(file), kScript);
  }
  for (const auto& [link, points_at] : test_case.links) {
    std::filesystem::create_symlink(points_at, directory.Join(link));
  }
  std::map<std::string, std::string> expected = FolderTree(directory.path());
  expected[test_case.rewritten] = "new\r\n" + kTail;
  std::string argument = test_case.argument;
  if (argument.rfind("\\\\?\\", 0) == 0) {
    argument = "\\\\?\\" + WindowsPath(directory.path()) + "\\" + argument.substr(4);
  }
  ProcessResult result = RunFirstline({kPerl, "new", argument}, directory.path());
  EXPECT_EQ(result.status, 0) << result.error;
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(FolderTree(directory.path()), expected);
}

INSTANTIATE_TEST_SUITE_P(Links, LinkTest, testing::ValuesIn(kLinkCases),
                         [](const testing::TestParamInfo<LinkCase>& info) {
                           return std::string(info.param.name);
                         });

// A wildcard argument and how the run over a folder of files ends: the files that must be
// rewritten, the messages (UTF-8 lines, as the Windows build writes them in Shift_JIS) and the
// status.
struct WildcardCase {
  const char* name;
  std::vector<std::string> arguments;
  std::vector<std::string> rewritten;
  std::string output;
  int status;
};

void PrintTo(const WildcardCase& test_case, std::ostream* out) { *out << test_case.name; }

// The folder: scripts that match, a.pl, b.pl, ソ.pl and c.txt, three without an extension,
// Makefile, "notes." and "todo " (the last two ending in a dot and a blank, which the system drops
// from any path but a \\?\ one), a read-only one, ro.pl, and a folder d.pl.
const std::string kFileSeparator = std::string(kFileNameSeparator.utf8);
const WildcardCase kWildcardCases[] = {
    {"StarMatchesEveryFileButFolders",
     {"*.pl"},
     {"a.pl", "b.pl", "ソ.pl"},
     "ro.pl" + kFileSeparator + TextLine(kWriteFailedMessage),
     2},
    {"QuestionMarkMatchesOneCharacter",
     {"?.pl", "c.tx?"},
     {"a.pl", "b.pl", "ソ.pl", "c.txt"},
     "",
     0},
    {"PatternInAFolderKeepsTheFolder", {"..\\files\\b*"}, {"b.pl"}, "", 0},
    {"PatternMatchesWithoutRegardToCase",
     {"*.PL"},
     {"a.pl", "b.pl", "ソ.pl"},
     "ro.pl" + kFileSeparator + TextLine(kWriteFailedMessage),
     2},
    {"PatternMatchingNothingStandsForItself", {"*.none"}, {}, TextLine(kNotFoundMessage), 2},
    {"EachArgumentExpandedInTurn",
     {"a.*", "*.none"},
     {"a.pl"},
     "*.none" + kFileSeparator + TextLine(kNotFoundMessage),
     2},
    {"StarDotMatchesTheNamesWithoutAnExtension", {"*."}, {"Makefile", "notes.", "todo "}, "", 0},
    {"NamesEndingInADotOrABlankAreRewrittenThemselves",
     {"notes*", "todo*"},
     {"notes.", "todo "},
     "",
     0},
};

class WildcardTest : public testing::TestWithParam<WildcardCase> {};

TEST_P(WildcardTest, ExpandsToTheMatchingFiles) {
  const WildcardCase& test_case = GetParam();
  ScopedTempDir directory;
  std::string folder = directory.Join("files");
  std::filesystem::create_directories(folder + "/d.pl");
  const std::vector<std::string> names = {"a.pl",     "b.pl",   "ソ.pl", "c.txt",
                                          "Makefile", "notes.", "todo ", "ro.pl"};
  for (const std::string& name : names) WriteFileBytes(folder + "/" + name, kScript);
  chmod((folder + "/ro.pl").c_str(), 0444);
  std::vector<std::string> arguments = {kPerl, "new"};
  arguments.insert(arguments.end(), test_case.arguments.begin(), test_case.arguments.end());
  ProcessResult result = RunFirstline(arguments, folder);
  EXPECT_EQ(result.status, test_case.status) << result.error;
  EXPECT_EQ(result.output, ToCp932(test_case.output));
  for (const std::string& name : names) {
    bool rewritten = std::find(test_case.rewritten.begin(), test_case.rewritten.end(), name) !=
                     test_case.rewritten.end();
    EXPECT_EQ(ReadFileBytes(folder + "/" + name), rewritten ? "new\r\n" + kTail : kScript) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Patterns, WildcardTest, testing::ValuesIn(kWildcardCases),
                         [](const testing::TestParamInfo<WildcardCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace firstline::test
