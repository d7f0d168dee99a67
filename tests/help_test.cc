#include "help.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "console_text.h"
#include "fixed_texts.h"
#include "test_support.h"

namespace firstline {
namespace {

using platform::ManualPlace;

// The text of the file at `path` under the source tree.
std::string SourceFile(const std::string& path) {
  std::optional<std::string> text = test::ReadFileBytes(FIRSTLINE_SOURCE_DIR "/" + path);
  EXPECT_TRUE(text) << path;
  return text.value_or("");
}

// The first match of `pattern`'s group 1 in `text`, or "" where it does not match.
std::string Find(const std::string& text, const std::string& pattern) {
  std::smatch match;
  return std::regex_search(text, match, std::regex(pattern)) ? match[1].str() : "";
}

struct RequestCase {
  std::vector<std::string> arguments;
  std::string_view help_switch;
  Request request;
};

// Only one argument asks, and only when it is the word itself: more arguments, another case or
// anything around it makes the word a line like any other.
const RequestCase kRequestCases[] = {
    {{"--help"}, "", Request::kHelp},
    {{"--version"}, "", Request::kVersion},
    {{"/?"}, "/?", Request::kHelp},
    {{"--help"}, "/?", Request::kHelp},
    {{"--version"}, "/?", Request::kVersion},
    {{"/?"}, "", Request::kWork},
    {{}, "", Request::kWork},
    {{"--help", "new"}, "", Request::kWork},
    {{"--version", "new", "a.pl"}, "", Request::kWork},
    {{"/?", "new"}, "/?", Request::kWork},
    {{"#!/usr/local/bin/perl", "--help"}, "", Request::kWork},
    {{"--Help"}, "", Request::kWork},
    {{"-help"}, "", Request::kWork},
    {{"--help "}, "", Request::kWork},
    {{"--versio"}, "", Request::kWork},
    {{"-?"}, "/?", Request::kWork},
    {{"/?x"}, "/?", Request::kWork},
};

TEST(RequestTest, OnlyALoneWordAsks) {
  for (const RequestCase& test_case : kRequestCases) {
    std::string arguments;
    for (const std::string& argument : test_case.arguments) arguments += "[" + argument + "]";
    EXPECT_EQ(RequestOf(test_case.arguments, test_case.help_switch), test_case.request)
        << arguments << " with the switch [" << test_case.help_switch << "]";
  }
}

// Every system's help fits a terminal of 24 lines and 80 columns. A Shift_JIS character takes as
// many columns as it has bytes, and a line stays below 80 columns: a console that wraps at the
// 80th would show an empty line after it.
TEST(HelpTest, FitsOneScreenOnEverySystem) {
  for (ManualPlace manual : {ManualPlace::kManualPage, ManualPlace::kReadMeBesideProgram}) {
    std::vector<std::string_view> lines = HelpLines(manual);
    EXPECT_LE(lines.size(), 24U);
    for (std::string_view line : lines) {
      EXPECT_LT(Utf8ToShiftJis(line).size(), 80U) << line;
      EXPECT_EQ(line.find_first_of("\r\t"), std::string_view::npos) << line;
    }
  }
}

// The help names the form of the read-me's synopsis, the default search line and the three exit
// statuses, and ends with where the manual is.
TEST(HelpTest, TellsTheFormTheDefaultAndTheStatuses) {
  std::string synopsis =
      Find(SourceFile("doc/windows/README.txt.in"), R"(\n +firstline\.exe (\[検索行 [^\n]*\]))");
  ASSERT_FALSE(synopsis.empty());
  for (ManualPlace manual : {ManualPlace::kManualPage, ManualPlace::kReadMeBesideProgram}) {
    std::vector<std::string_view> lines = HelpLines(manual);
    std::string help;
    for (std::string_view line : lines) help += std::string(line) + "\n";
    EXPECT_EQ(lines.front(), "使い方: firstline " + synopsis);
    EXPECT_NE(help.find(" " + std::string(kDefaultSearchLine) + " "), std::string::npos);
    for (const char* status : {"\n  0  ", "\n  1  ", "\n  2  "}) {
      EXPECT_NE(help.find(status), std::string::npos) << "exit status" << status;
    }
  }
  EXPECT_NE(HelpLines(ManualPlace::kManualPage).back().find(" man firstline "),
            std::string_view::npos);
}

// On Windows the help sends the user to the read-mes that the zip puts beside the program.
TEST(HelpTest, ReadMesNamedOnWindowsAreThoseInstalled) {
  std::string packaging = SourceFile("cmake/packaging.cmake");
  std::string readme_help;
  for (std::string_view line : HelpLines(ManualPlace::kReadMeBesideProgram)) {
    readme_help += std::string(line) + "\n";
  }
  for (const char* variable : {"FIRSTLINE_README_UTF8", "FIRSTLINE_README_SJIS"}) {
    std::string name = Find(
        packaging, std::string(R"(set\()") + variable + R"( \$\{[A-Z_]+\}/doc/windows/([^)]+)\))");
    ASSERT_FALSE(name.empty()) << variable;
    EXPECT_NE(readme_help.find(name), std::string::npos) << name;
  }
}

// As help2man reads it: "firstline VERSION" first, the version of project(), then the license
// that LICENSE names.
TEST(VersionTest, NamesTheProjectVersionAndTheLicense) {
  std::string version =
      Find(SourceFile("CMakeLists.txt"), R"(\nproject\(firstline VERSION ([0-9.]+)[ )])");
  std::string license = Find(SourceFile("LICENSE"), R"(^(\S+) License\n)");
  ASSERT_FALSE(version.empty());
  ASSERT_FALSE(license.empty());
  std::vector<std::string> lines = VersionLines();
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_EQ(lines[0], "firstline " + version);
  EXPECT_EQ(lines[1].rfind(license + " ", 0), 0U) << lines[1];
}

}  // namespace
}  // namespace firstline
