// End-to-end cases: the built executable runs in a temporary directory with given arguments,
// standard input and target file, and its standard output, standard error, exit status and the
// file afterwards are compared. The same table runs against every build: the executable is
// named by FIRSTLINE_UNDER_TEST, FIRSTLINE_RUNNER names a command put in front of it (Wine,
// valgrind), and FIRSTLINE_BUILD=windows says it is the Windows build, whose texts are always
// Shift_JIS when redirected, which runs under a Japanese and a Western locale, and which cannot
// show the POSIX-only cases.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <regex>

#include "error_codes.h"
#include "rewrite_file.h"
#include "test_support.h"

namespace firstline::test {
namespace {

using namespace std::string_literals;  // NUL bytes inside literals.

// A script whose last line has no line end, and what it becomes: the rewrite ends that line.
// Expected output and files are written with LF; each build's line end takes its place.
const std::string kUnendedScript = kPerl + "\nprint 1;\nexit;";
const std::string kUnendedScriptRewritten = kNewLine + "\nprint 1;\nexit;\n";

const std::string kSearchAsked =
    std::string(kSearchPrompt.utf8) + "\n" + std::string(kSearchPromptDefault.utf8) + "\n";
const std::string kReplacementAsked = std::string(kReplacementPrompt.utf8) + "\n";
const std::string kTargetAsked = std::string(kTargetPrompt.utf8) + "\n";
const std::string kNotFound = std::string(kNotFoundMessage.utf8) + "\n";
const std::string kReadFailed = std::string(kReadFailedMessage.utf8) + "\n";
const std::string kWriteFailed = std::string(kWriteFailedMessage.utf8) + "\n";
const std::string kUnmappable = std::string(kUnmappableLineMessage.utf8) + "\n";
// A message about one of several files follows its name.
const std::string kNamed = std::string(kFileNameSeparator.utf8);
const std::string kNamedNotFound = kNamed + kNotFound;

// A path of more than 260 characters, relative, in folders of their own.
const std::string kLongPath =
    std::string(120, 'f') + "/" + std::string(120, 'g') + "/" + std::string(40, 'n') + ".pl";

// The help as each build writes it: the text, then where the manual is.
const std::string kHelp =
    std::string(kHelpText.utf8) + "\n" + std::string(kHelpManualPage.utf8) + "\n";
const std::string kWindowsHelp =
    std::string(kHelpText.utf8) + "\n" + std::string(kHelpReadMe.utf8) + "\n";
// The answer to --version, with the version of project() that the tests were built with.
const std::string kVersionAnswer =
    "firstline " FIRSTLINE_PROJECT_VERSION "\n" + std::string(kLicenseLine.utf8) + "\n";
// A script whose first line is one of the words that alone ask for the help or the version.
std::string ScriptStartingWith(const std::string& word) { return word + "\nprint 1;\nexit;"; }

std::string Report(int code) {
  return "EInOutError がモジュール {module} の {offset} で発生しました。\nI/O エラー (" +
         std::to_string(code) + ").\n\n";
}

struct EndToEndCase {
  const char* name;
  std::vector<std::string> arguments;
  std::optional<std::string> input;   // Standard input; no value: the process has none.
  std::optional<std::string> before;  // The target file; no value: there is none.
  std::string output;                 // UTF-8 texts, as a UTF-8 locale shows them.
  std::optional<std::string> after;   // The target afterwards; no value: unchanged.
  // What the Windows build writes instead of `output`, where it differs.
  std::optional<std::string> windows_output;
  int status = 0;
  std::string error;
  std::string target = "script.pl";
  void (*setup)(const std::string& directory) = nullptr;
  void (*check)(const std::string& directory) = nullptr;  // Further checks afterwards.
  bool close_output = false;
  bool posix_only = false;    // Shows something only the POSIX build can.
  bool windows_only = false;  // Shows something only the Windows build can.
  // Bytes "x" that follow `before` in the file, made only when the case runs, so that a huge
  // file costs no memory in the table that every test process builds.
  std::size_t filler = 0;
};

// Test names stand for the cases in test listings.
void PrintTo(const EndToEndCase& test_case, std::ostream* out) { *out << test_case.name; }

const EndToEndCase kCases[] = {
    // Standard input is closed: reading it would end in a report.
    {.name = "AllArgumentsRewriteWithoutPrompt",
     .arguments = {kPerl, kNewLine, "script.pl"},
     .input = std::nullopt,
     .before = kUnendedScript,
     .after = kUnendedScriptRewritten},
    // Every argument after the file names a file too: each message then names its file.
    {.name = "ArgumentsAfterTheFileAreFilesToo",
     .arguments = {kPerl, kNewLine, "script.pl", "extra"},
     .before = kUnendedScript,
     .output = "extra" + kNamedNotFound,
     .after = kUnendedScriptRewritten,
     .status = 2},
    // An argument given empty keeps its place: an empty search line is the default one, an empty
    // replacement line is written as it is, and a file name is never taken for a line.
    {.name = "EmptySearchArgumentIsTheDefault",
     .arguments = {"", kNewLine, "script.pl"},
     .before = kUnendedScript,
     .after = kUnendedScriptRewritten},
    {.name = "EmptyReplacementArgumentIsAnEmptyLine",
     .arguments = {kPerl, "", "script.pl"},
     .before = kUnendedScript,
     .after = "\nprint 1;\nexit;\n"},
    {.name = "EmptyArgumentsBeforeAFileKeepTheirPlace",
     .arguments = {"", "", "script.pl"},
     .before = kUnendedScript,
     .after = "\nprint 1;\nexit;\n"},
    {.name = "TrailingBlankIsNoMatch",
     .arguments = {kPerl, kNewLine, "script.pl"},
     .before = kPerl + " \nprint 1;\n"},
    {.name = "EmptyFileIsNoMatch", .arguments = {kPerl, kNewLine, "script.pl"}, .before = ""},
    {.name = "CtrlZFirstIsEmptyFile",
     .arguments = {kPerl, kNewLine, "script.pl"},
     .before = "\x1A" + kUnendedScript},
    {.name = "ByteOrderMarkBelongsToFirstLine",
     .arguments = {kPerl, kNewLine, "script.pl"},
     .before = "\xEF\xBB\xBF" + kUnendedScript},
    {.name = "LongFirstLineIsNoMatch",
     .arguments = {kPerl, kNewLine, "script.pl"},
     .before = kPerl + std::string(1 << 20, 'x') + "\n"},
    {.name = "OnlySearchLinePromptsForTheRestInOrder",
     .arguments = {kPerl},
     .input = kNewLine + "\nscript.pl\n",
     .before = kUnendedScript,
     .output = kReplacementAsked + kTargetAsked,
     .after = kUnendedScriptRewritten},
    // A lone --help or --version is answered at once: nothing is asked, and nothing read from
    // standard input, which the process does not have.
    {.name = "HelpAnswersAtOnce",
     .arguments = {"--help"},
     .input = std::nullopt,
     .before = ScriptStartingWith("--help"),
     .output = kHelp,
     .windows_output = kWindowsHelp},
    {.name = "VersionAnswersAtOnce",
     .arguments = {"--version"},
     .input = std::nullopt,
     .before = ScriptStartingWith("--version"),
     .output = kVersionAnswer},
    {.name = "SlashQuestionMarkAnswersWithTheHelp",
     .arguments = {"/?"},
     .input = std::nullopt,
     .before = ScriptStartingWith("/?"),
     .output = kWindowsHelp,
     .windows_only = true},
    {.name = "SlashQuestionMarkIsALineOnPosix",
     .arguments = {"/?"},
     .input = kNewLine + "\nscript.pl\n",
     .before = ScriptStartingWith("/?"),
     .output = kReplacementAsked + kTargetAsked,
     .after = kUnendedScriptRewritten,
     .posix_only = true},
    {.name = "HelpWordIsExact",
     .arguments = {"--Help"},
     .input = kNewLine + "\nscript.pl\n",
     .before = ScriptStartingWith("--Help"),
     .output = kReplacementAsked + kTargetAsked,
     .after = kUnendedScriptRewritten},
    // With two or more arguments each word is a line like any other.
    {.name = "HelpWithMoreArgumentsIsASearchLine",
     .arguments = {"--help", kNewLine, "script.pl"},
     .input = std::nullopt,
     .before = ScriptStartingWith("--help"),
     .after = kUnendedScriptRewritten},
    {.name = "VersionWithAReplacementLineAsksForTheFile",
     .arguments = {"--version", kNewLine},
     .input = "script.pl\n",
     .before = ScriptStartingWith("--version"),
     .output = kTargetAsked,
     .after = kUnendedScriptRewritten},
    {.name = "SlashQuestionMarkWithMoreArgumentsIsASearchLine",
     .arguments = {"/?", kNewLine, "script.pl"},
     .input = std::nullopt,
     .before = ScriptStartingWith("/?"),
     .after = kUnendedScriptRewritten},
    {.name = "HelpAsReplacementLineIsWritten",
     .arguments = {kPerl, "--help", "script.pl"},
     .before = kUnendedScript,
     .after = "--help\nprint 1;\nexit;\n"},
    {.name = "EmptyFirstAnswerTakesDefaultSearchLine",
     .arguments = {},
     .input = "\r\nnew\r\nscript.pl\r\n",
     .before = kUnendedScript,
     .output = kSearchAsked + kReplacementAsked + kTargetAsked,
     .after = "new\nprint 1;\nexit;\n"},
    {.name = "EmptyReplacementLineLeavesEmptyFirstLine",
     .arguments = {kPerl},
     .input = "\nscript.pl\n",
     .before = kUnendedScript,
     .output = kReplacementAsked + kTargetAsked,
     .after = "\nprint 1;\nexit;\n"},
    {.name = "EndedInputAnswersEmpty",
     .arguments = {},
     .input = "",
     .before = kUnendedScript,
     .output = kSearchAsked + kReplacementAsked + kTargetAsked + kNotFound,
     .status = 2},
    {.name = "QuotedAnswerKeepsQuotes",
     .arguments = {kPerl, kNewLine},
     .input = "\"script.pl\"\n",
     .before = kUnendedScript,
     .output = kTargetAsked + kNotFound,
     .status = 2},
    {.name = "NulInAnswerIsNotFound",
     .arguments = {kPerl, kNewLine},
     .input = "script.pl\0.bak\n"s,
     .before = kUnendedScript,
     .output = kTargetAsked + kNotFound,
     .status = 2},
    {.name = "MissingFileIsNotFound",
     .arguments = {kPerl, kNewLine, "missing.pl"},
     .before = kUnendedScript,
     .output = kNotFound,
     .status = 2},
    {.name = "DirectoryIsNotFound",
     .arguments = {kPerl, kNewLine, "folder"},
     .before = kUnendedScript,
     .output = kNotFound,
     .status = 2,
     .setup = [](const std::string& directory) { mkdir((directory + "/folder").c_str(), 0755); }},
    {.name = "RelativePathInSubdirectory",
     .arguments = {kPerl, kNewLine, "sub/script.pl"},
     .before = kUnendedScript,
     .after = kUnendedScriptRewritten,
     .target = "sub/script.pl"},
    {.name = "LineEndsAreNormalised",
     .arguments = {kPerl, kNewLine, "script.pl"},
     .before = kPerl + "\r\na\rb\r\nc\n\r\n\rd\r\x1A" + "tail\n",
     .after = kNewLine + "\nab\nc\n\nd\n"},
    {.name = "CtrlZRightAfterFirstLineEndsTheFile",
     .arguments = {kPerl, kNewLine, "script.pl"},
     .before = kPerl + "\x1A" + "tail\n",
     .after = kNewLine + "\n"},
    {.name = "LongLinesPassWhole",
     .arguments = {kPerl, kNewLine, "script.pl"},
     .before = kPerl + "\n" + std::string(300000, 'y') + "\r" + std::string(70000, 'z'),
     .after = kNewLine + "\n" + std::string(300000, 'y') + std::string(70000, 'z') + "\n"},
    // Hostile input: bytes that are no text in any code page, NUL bytes and long lines pass
    // through answers, arguments and files untouched, in bounded memory and time.
    {.name = "InvalidShiftJisAndNulInAnswers",
     .arguments = {},
     .input = "\x81\0\xFF\n\x82\0ok\nscript.pl\n"s,
     .before = "\x81\0\xFF\nrest"s,
     .output = kSearchAsked + kReplacementAsked + kTargetAsked,
     .after = "\x82\0ok\nrest\n"s},
    {.name = "MegabyteAnswers",
     .arguments = {},
     .input = std::string(1 << 20, 's') + "\n" + std::string(1 << 20, 'r') + "\nscript.pl\n",
     .before = std::string(1 << 20, 's') + "\nrest",
     .output = kSearchAsked + kReplacementAsked + kTargetAsked,
     .after = std::string(1 << 20, 'r') + "\nrest\n"},
    {.name = "HugeFirstLineWithoutLineEndIsNoMatch",
     .arguments = {kPerl, kNewLine, "script.pl"},
     .before = kPerl,
     .filler = 200 << 20},
    {.name = "InvalidShiftJisArguments",
     .arguments = {"\x81\xFF", "\xFC", "script.pl"},
     .before = "\x81\xFF\nrest\n",
     .after = "\xFC\nrest\n",
     .posix_only = true},  // Wine converts arguments from the locale's code page.
    // Names the ANSI code pages lack, or that best fit would turn into others: "¥" into the
    // backslash that names the decoy a/b.pl, "＂" into a quote that splits the argument.
    {.name = "HangulName",
     .arguments = {kPerl, kNewLine, "한글.pl"},
     .before = kUnendedScript,
     .after = kUnendedScriptRewritten,
     .target = "한글.pl"},
    {.name = "EmojiOutsideTheBasicPlaneName",
     .arguments = {kPerl, kNewLine, "😀.pl"},
     .before = kUnendedScript,
     .after = kUnendedScriptRewritten,
     .target = "😀.pl"},
    {.name = "YenSignIsNoBackslash",
     .arguments = {kPerl, kNewLine, "a¥b.pl"},
     .before = kUnendedScript,
     .after = kUnendedScriptRewritten,
     .target = "a¥b.pl",
     .setup =
         [](const std::string& directory) {
           mkdir((directory + "/a").c_str(), 0755);
           WriteFileBytes(directory + "/a/b.pl", kUnendedScript);
         },
     .check =
         [](const std::string& directory) {
           EXPECT_EQ(ReadFileBytes(directory + "/a/b.pl"), kUnendedScript)
               << "the decoy was rewritten";
         }},
    {.name = "FullwidthQuotationMarkIsNoQuote",
     .arguments = {kPerl, kNewLine, "a＂ b.pl"},
     .before = kUnendedScript,
     .after = kUnendedScriptRewritten,
     .target = "a＂ b.pl"},
    {.name = "PathOver260Characters",
     .arguments = {kPerl, kNewLine, kLongPath},
     .before = kUnendedScript,
     .after = kUnendedScriptRewritten,
     .target = kLongPath},
    {.name = "NameAnsweredInTheCodePage",
     .arguments = {kPerl, kNewLine},
     .input = "\x83\x5C.pl\n",
     .before = kUnendedScript,
     .output = kTargetAsked,
     .after = kUnendedScriptRewritten,
     .target = "ソ.pl",
     .windows_only = true},  // Code page 932 bytes, on the Japanese system.
    // A line with a character the ANSI code page lacks is refused, the file untouched.
    {.name = "ReplacementLineOutsideTheCodePageIsRefused",
     .arguments = {kPerl, kNewLine + " # 한", "script.pl"},
     .before = kUnendedScript,
     .output = kUnmappable,
     .status = 2,
     .windows_only = true},
    {.name = "LineOutsideTheCodePageIsRefusedBeforeTheFileIsAskedFor",
     .arguments = {kPerl, kNewLine + " # 한"},
     .output = kUnmappable,
     .status = 2,
     .windows_only = true},
    {.name = "SearchLineOutsideTheCodePageIsRefused",
     .arguments = {"#!/usr/bin/😀", kNewLine, "script.pl"},
     .before = "#!/usr/bin/?\nprint 1;\n",
     .output = kUnmappable,
     .status = 2,
     .windows_only = true},
    {.name = "ReadOnlyFileIsRefused",
     .arguments = {kPerl, kNewLine, "script.pl"},
     .before = kUnendedScript,
     .output = kWriteFailed,
     .status = 2,
     .setup = [](const std::string& directory) { chmod((directory + "/script.pl").c_str(), 0444); },
     .posix_only = true},
    {.name = "AbsolutePathMissingIsNotTriedUnderCurrentDirectory",
     .arguments = {kPerl, kNewLine, "/script.pl"},
     .before = kUnendedScript,
     .output = kNotFound,
     .status = 2,
     .posix_only = true},
    {.name = "FifoIsNotFound",
     .arguments = {kPerl, kNewLine, "fifo"},
     .before = kUnendedScript,
     .output = kNotFound,
     .status = 2,
     .setup = [](const std::string& directory) { mkfifo((directory + "/fifo").c_str(), 0644); },
     .posix_only = true},
    // Links that lead round in a circle are followed no further than the system would (40).
    {.name = "LinksInACircleAreNotFollowedForever",
     .arguments = {kPerl, kNewLine, "loop.pl"},
     .before = kUnendedScript,
     .output = kReadFailed,
     .status = 2,
     .setup =
         [](const std::string& directory) {
           symlink("round.pl", (directory + "/loop.pl").c_str());
           symlink("loop.pl", (directory + "/round.pl").c_str());
         },
     .posix_only = true},
    {.name = "FolderLinksInACircleAreNotFollowedForever",
     .arguments = {kPerl, kNewLine, "here/script.pl"},
     .before = kUnendedScript,
     .output = kNotFound,
     .status = 2,
     .setup =
         [](const std::string& directory) {
           symlink("there", (directory + "/here").c_str());
           symlink("here", (directory + "/there").c_str());
         },
     .posix_only = true},
    {.name = "DeviceIsNotFound",
     .arguments = {kPerl, kNewLine, "/dev/zero"},
     .before = kUnendedScript,
     .output = kNotFound,
     .status = 2,
     .posix_only = true},
    {.name = "ClosedInputEndsInReport",
     .arguments = {},
     .input = std::nullopt,
     .before = kUnendedScript,
     .output = kSearchAsked,
     .status = 1,
     .error = Report(104),
     .posix_only = true},
    // Standard output opens at its first use, so a run that writes nothing does not miss it.
    {.name = "ClosedStreamsUnusedAreNoFailure",
     .arguments = {kPerl, kNewLine, "script.pl"},
     .input = std::nullopt,
     .before = kUnendedScript,
     .after = kUnendedScriptRewritten,
     .close_output = true,
     .posix_only = true},
    {.name = "ClosedOutputEndsInReport",
     .arguments = {},
     .before = kUnendedScript,
     .status = 1,
     .error = Report(105),
     .close_output = true,
     .posix_only = true},
};

// The encodings a build writes its texts in, with the environment that selects each. The
// Windows build writes Shift_JIS to a pipe under any locale: it runs under a Western one (code
// pages 1252 and 437) and under the Japanese one (932).
struct Encoding {
  const char* name;
  const char* locale;
  bool shift_jis;
  const char* windows_locale;
};

void PrintTo(const Encoding& encoding, std::ostream* out) { *out << encoding.name; }

const Encoding kEncodings[] = {
    {"Utf8", "LC_ALL=C.UTF-8", false, "FIRSTLINE_WINE_LOCALE=C.UTF-8"},
    {"ShiftJis", "LC_ALL=C", true, "FIRSTLINE_WINE_LOCALE=ja_JP.UTF-8"},
};

const char* Runner() {
  const char* runner = std::getenv("FIRSTLINE_RUNNER");
  return runner != nullptr && *runner != '\0' ? runner : nullptr;
}

// Puts the program file's name in place of {module}, and a code location's 8 hex digits in
// place of {offset} on the actual side, so that reports compare whatever the build's layout.
std::string WithModule(std::string text) {
  std::string module = ProgramUnderTest().substr(ProgramUnderTest().rfind('/') + 1);
  std::size_t place = text.find("{module}");
  if (place != std::string::npos) text.replace(place, 8, module);
  return text;
}

std::string MaskOffset(const std::string& report) {
  return std::regex_replace(report, std::regex(" [0-9A-F]{8} "), " {offset} ",
                            std::regex_constants::format_first_only);
}

// Standard error without valgrind's own notes ("--PID-- ..." lines, such as one on a system call
// it does not know, which the program then finds missing), which are no output of the program:
// valgrind's errors fail the run through its exit status.
std::string WithoutRunnerNotes(const std::string& error) {
  return std::regex_replace(error, std::regex("^--[0-9]+-- .*\n", std::regex::multiline), "");
}

using CaseAndEncoding = std::tuple<EndToEndCase, Encoding>;

class EndToEndTest : public testing::TestWithParam<CaseAndEncoding> {};

TEST_P(EndToEndTest, Run) {
  const auto& [test_case, encoding] = GetParam();
  bool windows = IsWindowsBuild();
  if (windows && test_case.posix_only) GTEST_SKIP() << "shows POSIX behaviour only";
  if (!windows && test_case.windows_only) GTEST_SKIP() << "shows Windows behaviour only";
  // Code page 932 bytes are answered on the Japanese system only.
  if (test_case.input && !encoding.shift_jis && test_case.windows_only) GTEST_SKIP();
  ScopedTempDir directory;
  std::string target = directory.Join(test_case.target);
  std::filesystem::create_directories(std::filesystem::path(target).parent_path());
  std::optional<std::string> before = test_case.before;
  if (before) before->append(test_case.filler, 'x');
  if (before) WriteFileBytes(target, *before);
  if (test_case.setup) test_case.setup(directory.path());

  ProcessOptions options;
  if (Runner() != nullptr) options.argv.push_back(Runner());
  options.argv.push_back(ProgramUnderTest());
  options.argv.insert(options.argv.end(), test_case.arguments.begin(), test_case.arguments.end());
  options.directory = directory.path();
  options.environment = {encoding.locale, encoding.windows_locale};
  options.input = test_case.input;
  options.close_output = test_case.close_output;
  ProcessResult result = RunProcess(options);

  bool shift_jis = encoding.shift_jis || windows;
  auto encode = [&](const std::string& text) { return shift_jis ? ToCp932(text) : text; };
  EXPECT_EQ(result.status, test_case.status);
  const std::string& output =
      windows && test_case.windows_output ? *test_case.windows_output : test_case.output;
  EXPECT_EQ(result.output, encode(WithLineEnds(output)));
  EXPECT_EQ(MaskOffset(WithoutRunnerNotes(result.error)),
            encode(WithLineEnds(WithModule(test_case.error))));
  EXPECT_TRUE(
      SameBytes(ReadFileBytes(target), test_case.after ? WithLineEnds(*test_case.after) : before));
  if (test_case.check) test_case.check(directory.path());
  std::vector<std::string> names = ListDirectory(directory.path());
  EXPECT_TRUE(std::none_of(names.begin(), names.end(), [](const std::string& name) {
    return name[0] == '.';
  })) << "a temporary file was left behind";
}

INSTANTIATE_TEST_SUITE_P(Cases, EndToEndTest,
                         testing::Combine(testing::ValuesIn(kCases), testing::ValuesIn(kEncodings)),
                         [](const testing::TestParamInfo<CaseAndEncoding>& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  std::get<1>(info.param).name;
                         });

// One file of a run over many: its name, its content before (no value: none; a folder where
// `folder` is set) and after (no value: unchanged), and how it is made.
struct ManyFile {
  std::string name;
  std::optional<std::string> before;
  std::optional<std::string> after;
  bool read_only = false;
  bool folder = false;
  std::string second_name;  // A hard link made to the file, which must show the same content.
};

struct ManyFilesCase {
  const char* name;
  std::vector<std::string> arguments;  // The file arguments, after the two lines.
  std::vector<ManyFile> files;
  std::string output;  // UTF-8, as a UTF-8 locale shows it.
  int status;
};

void PrintTo(const ManyFilesCase& test_case, std::ostream* out) { *out << test_case.name; }

const ManyFilesCase kManyFilesCases[] = {
    {"EveryFileRewrittenOrLeftAlone",
     {"a.pl", "b.pl", "c.pl"},
     {{"a.pl", kUnendedScript, kUnendedScriptRewritten},
      {"b.pl", "#!/bin/sh\n"},
      {"c.pl", kUnendedScript, kUnendedScriptRewritten}},
     "",
     0},
    {"MixedOutcomesAreEachNamedAndTheRunFails",
     {"match.pl", "other.pl", "missing.pl", "locked.pl", "linked.pl", "folder", "last.pl"},
     {{"match.pl", kUnendedScript, kUnendedScriptRewritten},
      {"other.pl", "#!/bin/sh\n"},
      {"missing.pl", std::nullopt},
      {"locked.pl", kUnendedScript, std::nullopt, true},
      {"linked.pl", kUnendedScript, kUnendedScriptRewritten, false, false, "second.pl"},
      {"folder", std::nullopt, std::nullopt, false, true},
      {"last.pl", kUnendedScript, kUnendedScriptRewritten}},
     "missing.pl" + kNamedNotFound + "locked.pl" + kNamed + kWriteFailed + "folder" +
         kNamedNotFound,
     2},
    // An empty file argument names no file; the others are rewritten all the same.
    {"EmptyFileArgumentIsNotFound",
     {"a.pl", "", "b.pl"},
     {{"a.pl", kUnendedScript, kUnendedScriptRewritten},
      {"b.pl", kUnendedScript, kUnendedScriptRewritten}},
     kNamedNotFound,
     2},
    // The same name twice is two files of the run: the second finds the new first line. So does
    // another name of the same file.
    {"SameFileTwiceIsRewrittenOnce",
     {"a.pl", "a.pl"},
     {{"a.pl", kUnendedScript, kUnendedScriptRewritten}},
     "",
     0},
    {"SameFileByTwoNamesIsRewrittenOnce",
     {"a.pl", "b.pl"},
     {{"a.pl", kUnendedScript, kUnendedScriptRewritten, false, false, "b.pl"}},
     "",
     0},
};

// More files than are rewritten together, with one missing on either side of the first group's
// end: every other file is rewritten, and the messages keep the order of the files.
ManyFilesCase FilesOfTwoGroups() {
  ManyFilesCase test_case{"FilesOfTwoGroupsInTheirOrder", {}, {}, "", 2};
  for (std::size_t i = 0; i < RewriteBatch::kMostFiles + 2; ++i) {
    std::string name = "f" + std::to_string(i) + ".pl";
    bool missing = i + 1 == RewriteBatch::kMostFiles || i == RewriteBatch::kMostFiles;
    test_case.arguments.push_back(name);
    test_case.files.push_back(missing ? ManyFile{name}
                                      : ManyFile{name, kUnendedScript, kUnendedScriptRewritten});
    if (missing) test_case.output += name + kNamedNotFound;
  }
  return test_case;
}

class ManyFilesTest : public testing::TestWithParam<ManyFilesCase> {};

// A run over several files: each file's bytes, each message, in the order of the files, and the
// status, against every build.
TEST_P(ManyFilesTest, EachFileByTheRulesOfOne) {
  const ManyFilesCase& test_case = GetParam();
  ScopedTempDir directory;
  for (const ManyFile& file : test_case.files) {
    std::string path = directory.Join(file.name);
    if (file.folder) mkdir(path.c_str(), 0755);
    if (file.before) WriteFileBytes(path, *file.before);
    if (file.read_only) chmod(path.c_str(), 0444);
    if (!file.second_name.empty()) link(path.c_str(), directory.Join(file.second_name).c_str());
  }
  ProcessOptions options;
  if (Runner() != nullptr) options.argv.push_back(Runner());
  options.argv.insert(options.argv.end(), {ProgramUnderTest(), kPerl, kNewLine});
  options.argv.insert(options.argv.end(), test_case.arguments.begin(), test_case.arguments.end());
  options.directory = directory.path();
  options.environment = {"LC_ALL=C.UTF-8", "FIRSTLINE_WINE_LOCALE=C.UTF-8"};
  options.input = std::nullopt;  // Nothing is asked.
  ProcessResult result = RunProcess(options);

  std::string output = WithLineEnds(test_case.output);
  EXPECT_EQ(result.output, IsWindowsBuild() ? ToCp932(output) : output);
  EXPECT_EQ(result.error, "");
  EXPECT_EQ(result.status, test_case.status);
  for (const ManyFile& file : test_case.files) {
    if (file.folder) continue;
    std::string path = directory.Join(file.name);
    std::optional<std::string> expected = file.after ? WithLineEnds(*file.after) : file.before;
    EXPECT_TRUE(SameBytes(ReadFileBytes(path), expected)) << file.name;
    if (!file.second_name.empty()) {
      EXPECT_EQ(ReadFileBytes(directory.Join(file.second_name)), expected) << file.second_name;
    }
  }
}

std::string ManyFilesCaseName(const testing::TestParamInfo<ManyFilesCase>& info) {
  return std::string(info.param.name);
}

INSTANTIATE_TEST_SUITE_P(Cases, ManyFilesTest, testing::ValuesIn(kManyFilesCases),
                         ManyFilesCaseName);
INSTANTIATE_TEST_SUITE_P(Groups, ManyFilesTest, testing::Values(FilesOfTwoGroups()),
                         ManyFilesCaseName);

TEST(TerminalTest, PromptReachesATerminalBeforeTheAnswerIsRead) {
  if (IsWindowsBuild()) GTEST_SKIP() << "needs a POSIX terminal";
  ScopedTempDir directory;
  WriteFileBytes(directory.Join("script.pl"), kUnendedScript);
  int controller = -1;
  int terminal = -1;
  ASSERT_EQ(openpty(&controller, &terminal, nullptr, nullptr, nullptr), 0);
  int answers[2];
  ASSERT_EQ(pipe(answers), 0);
  ProcessOptions options;
  options.argv = {ProgramUnderTest(), kPerl};
  options.directory = directory.path();
  options.environment = {"LC_ALL=C.UTF-8"};
  options.input_fd = answers[0];
  options.output_fd = terminal;
  options.while_running = [&](int) {
    close(answers[0]);
    close(terminal);
    // The tool waits for the answer now, so the prompt shows only if it was written out.
    EXPECT_TRUE(WaitForText(controller, std::string(kReplacementPrompt.utf8) + "\r"));
    ASSERT_EQ(write(answers[1], "#!/usr/bin/perl\n", 16), 16);
    EXPECT_TRUE(WaitForText(controller, std::string(kTargetPrompt.utf8) + "\r"));
    ASSERT_EQ(write(answers[1], "script.pl\n", 10), 10);
    close(answers[1]);
  };
  ProcessResult result = RunProcess(options);
  close(controller);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(ReadFileBytes(directory.Join("script.pl")), WithLineEnds(kUnendedScriptRewritten));
}

// Runs the tool on a missing file with standard output on `output_fd`: its one message waits
// for the write-out at the end. `in_child` runs in the child before the tool starts.
ProcessResult RunWithOutputTo(int output_fd, std::function<void()> in_child = nullptr) {
  ScopedTempDir directory;
  ProcessOptions options = ToolOptions(directory.path(), "missing.pl");
  options.output_fd = output_fd;
  options.in_child = std::move(in_child);
  return RunProcess(options);
}

// Where standard output goes for one case: a descriptor that takes no more bytes, made in
// `directory`, and what the child sets up before the tool starts. An empty `skipped` says why
// the case cannot be shown here.
struct BrokenOutput {
  int fd = -1;
  std::function<void()> in_child;
  std::string skipped;
};

struct StandardOutputCase {
  const char* name;
  BrokenOutput (*make)(const ScopedTempDir& directory);
  std::string message;  // The report's second line.
};

const StandardOutputCase kStandardOutputCases[] = {
    {"a pipe whose reader has gone",
     [](const ScopedTempDir&) {
       int fds[2] = {-1, -1};
       EXPECT_EQ(pipe(fds), 0);
       close(fds[0]);
       return BrokenOutput{fds[1]};
     },
     "I/O エラー (109)"},
    {"a file on a full file system",
     [](const ScopedTempDir& directory) {
       if (mount("firstline-test", directory.path().c_str(), "tmpfs", 0, "size=64k") != 0) {
         return BrokenOutput{-1, nullptr, std::string("no small tmpfs: ") + std::strerror(errno)};
       }
       int output = open(directory.Join("out.txt").c_str(), O_WRONLY | O_CREAT, 0644);
       std::ofstream filler(directory.Join("filler"), std::ios::binary);
       filler << std::string(1 << 20, 'x');  // Fills the file system; the rest does not fit.
       return BrokenOutput{output};
     },
     std::string(kCodeMessages[4].utf8)},
    // As `(ulimit -f 0; firstline ... > out.txt)`: the limit's signal would end the process.
    {"a file past the file-size limit",
     [](const ScopedTempDir& directory) {
       int output = open(directory.Join("out.txt").c_str(), O_WRONLY | O_CREAT, 0644);
       return BrokenOutput{output, [] {
                             rlimit none = {0, 0};
                             signal(SIGXFSZ, SIG_DFL);
                             setrlimit(RLIMIT_FSIZE, &none);
                           }};
     },
     "I/O エラー (" + std::to_string(kFileTooLarge) + ")"},
};

TEST(StandardOutputTest, MessageThatCannotBeWrittenOutAtTheEndIsReported) {
  if (IsWindowsBuild()) GTEST_SKIP() << "needs a POSIX pipe and file system";
  ASSERT_EQ(kCodeMessages[4].resource_id, kDiskFull);
  for (const StandardOutputCase& test_case : kStandardOutputCases) {
    SCOPED_TRACE(test_case.name);
    ScopedTempDir directory;
    BrokenOutput output = test_case.make(directory);
    if (!output.skipped.empty()) {
      std::cout << "skipped: " << test_case.name << ": " << output.skipped << "\n";
      continue;
    }
    ASSERT_GE(output.fd, 0);
    ProcessResult result = RunWithOutputTo(output.fd, output.in_child);
    close(output.fd);
    umount(directory.path().c_str());  // Where the case mounted a file system there.
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(
        MaskOffset(result.error),
        WithLineEnds(WithModule("EInOutError がモジュール {module} の {offset} で発生しました。\n" +
                                test_case.message + ".\n\n")));
  }
}

TEST(ScriptTest, RewrittenScriptRunsByItsNewInterpreterLine) {
  if (IsWindowsBuild()) GTEST_SKIP() << "the system runs scripts by their #! line on POSIX only";
  ScopedTempDir directory;
  std::string script = directory.Join("script.pl");
  WriteFileBytes(script, kPerl + "\necho \"rewritten, $0\"\n");
  ASSERT_EQ(chmod(script.c_str(), 0755), 0);
  ProcessOptions options;
  options.argv = {ProgramUnderTest(), kPerl, "#!/bin/sh", "script.pl"};
  options.directory = directory.path();
  ASSERT_EQ(RunProcess(options).status, 0);
  options.argv = {script};
  ProcessResult result = RunProcess(options);
  EXPECT_EQ(result.status, 0) << result.error;
  EXPECT_EQ(result.output, "rewritten, " + script + "\n");
}

}  // namespace
}  // namespace firstline::test
