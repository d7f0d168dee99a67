#include "console_text.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace firstline {
namespace {

struct FixedText {
  std::string text;
  std::size_t shift_jis_bytes;  // 0 where no count is fixed.
};

// Every fixed text firstline writes, with the byte counts its prompts and messages must have.
const FixedText kFixedTexts[] = {
    {"元の文字列を入力してください。\r\n※デフォルト：#!/usr/local/bin/perl", 67},
    {"置換する文字列を入力してください。", 34},
    {"適用するファイルを入力してください。", 36},
    {"ファイル名が不正です。", 22},
    {"ファイルが開けませんでした。", 28},
    {"ファイルに書き込めませんでした。", 32},
    {"ファイルが見つかりません", 0},
    {"ファイル名の指定が間違っています", 0},
    {"オープンしたファイルが多すぎます", 0},
    {"ファイルへのアクセスが拒否されました", 0},
    {"ファイルの末尾以降を読み込みました", 0},
    {"ディスクがいっぱいです", 0},
    {"入力値が数値ではありません", 0},
    {"I/O エラー (%d)", 0},
    {"%s がモジュール %s の %p で発生しました。\r\n%s%s\r\n", 0},
    {"メモリが足りません", 0},
};

TEST(ConsoleTextTest, FixedTextsConvertLikeCodePage932) {
  for (const FixedText& fixed : kFixedTexts) {
    std::string converted = Utf8ToShiftJis(fixed.text);
    EXPECT_EQ(converted, test::ToCp932(fixed.text)) << fixed.text;
    if (fixed.shift_jis_bytes != 0) {
      EXPECT_EQ(converted.size(), fixed.shift_jis_bytes) << fixed.text;
    }
  }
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
