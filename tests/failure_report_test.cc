#include "failure_report.h"

#include <gtest/gtest.h>

#include "console_text.h"
#include "error_codes.h"
#include "fixed_texts.h"
#include "test_support.h"

namespace firstline {
namespace {

TEST(InOutErrorMessageTest, CodesWithATextAndOthers) {
  const std::pair<int, std::string_view> kMessages[] = {
      {kFileNotFound, kCodeMessages[0].utf8},
      {kAccessDenied, kCodeMessages[3].utf8},
      {kDiskFull, "ディスクがいっぱいです"},
      // Codes without a text of their own, among them those the run cannot meet.
      {kStreamNotOpenForInput, "I/O エラー (104)"},
      {101, "I/O エラー (101)"},
      {kBrokenPipe, "I/O エラー (109)"},
      {0, "I/O エラー (0)"},
  };
  for (const auto& [code, text] : kMessages) {
    EXPECT_EQ(InOutErrorMessage(code), ConsoleText(text)) << code;
    EXPECT_EQ(EInOutError(code).Message(), ConsoleText(text)) << code;
    // For a console that takes Unicode, the table's own UTF-8, whatever the locale.
    EXPECT_EQ(EInOutError(code).Message(TextForm::kUnicode), text) << code;
  }
}

TEST(FormatReportTest, FillsTheTemplateAndAddsAFullStop) {
  // The template's line ends are the system's: LF on Linux.
  auto report = [](const std::string& utf8) { return ConsoleText(test::WithLineEnds(utf8)); };
  EXPECT_EQ(FormatReport("EInOutError", "firstline", 0x1A2B, InOutErrorMessage(104)),
            report("EInOutError がモジュール firstline の 00001A2B で発生しました。\n"
                   "I/O エラー (104).\n"));
  // A message that ends in the double-byte full stop still gets "." after it.
  EXPECT_EQ(
      FormatReport("EOutOfMemory", "a%s.exe", 0xFFFFFFFF, ConsoleText("ファイル名が不正です。")),
      report("EOutOfMemory がモジュール a%s.exe の FFFFFFFF で発生しました。\n"
             "ファイル名が不正です。.\n"));
  EXPECT_EQ(FormatReport("EInOutError", "m", 0, "ends."),
            report("EInOutError がモジュール m の 00000000 で発生しました。\nends.\n"));
  EXPECT_EQ(FormatReport("EInOutError", "m", 0, ""),
            report("EInOutError がモジュール m の 00000000 で発生しました。\n\n"));
}

TEST(FormatReportTest, UnicodeFormTakesTheTemplateInUtf8) {
  EXPECT_EQ(FormatReport("EOutOfMemory", "m", 1, EOutOfMemory().Message(TextForm::kUnicode),
                         TextForm::kUnicode),
            test::WithLineEnds("EOutOfMemory がモジュール m の 00000001 で発生しました。\n"
                               "メモリが足りません.\n"));
}

TEST(FormatReportTest, CutsTheReportTo1023Bytes) {
  std::string report = FormatReport("EInOutError", std::string(2000, 'm'), 0, "x");
  EXPECT_EQ(report.size(), 1023u);
  EXPECT_EQ(report.substr(report.size() - 4), "mmmm");
}

TEST(FailureTest, KindsAndLocations) {
  EInOutError io(5);
  EOutOfMemory memory;
  EXPECT_EQ(io.KindName(), "EInOutError");
  EXPECT_EQ(io.Code(), 5);
  EXPECT_EQ(memory.KindName(), "EOutOfMemory");
  EXPECT_EQ(memory.Message(), ConsoleText("メモリが足りません"));
  EXPECT_NE(io.Location(), memory.Location());  // Raised at two places in the code.
}

}  // namespace
}  // namespace firstline
