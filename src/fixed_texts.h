// The one table of firstline's fixed texts: the prompts and messages of the run, the help and
// the version, the texts of the failure report and the messages of the error codes. They are
// written here as UTF-8 and converted to the console's encoding where they are written out
// (console_text.h); the Windows build keeps the report's texts as string resources of the
// program file as well (firstline.rc, which a test holds against this table).
#ifndef FIRSTLINE_FIXED_TEXTS_H_
#define FIRSTLINE_FIXED_TEXTS_H_

#include <array>
#include <cstddef>
#include <string_view>

#include "error_codes.h"

namespace firstline {

/// A fixed text: its UTF-8 bytes and, for a text the Windows build keeps as a string resource,
/// the resource's identifier (0 for a text that is no resource).
struct FixedText {
  /// The identifier of the string resource, or 0.
  int resource_id;
  /// The text in UTF-8.
  std::string_view utf8;
};

/// The first line of the prompt for the search line.
inline constexpr FixedText kSearchPrompt = {0, "元の文字列を入力してください。"};
/// The second line of the prompt for the search line, which names the default.
inline constexpr FixedText kSearchPromptDefault = {0, "※デフォルト：#!/usr/local/bin/perl"};
/// The search line taken when the first prompt is answered with an empty line: the one that the
/// prompt names, after its full-width colon.
inline constexpr std::string_view kDefaultSearchLine = kSearchPromptDefault.utf8.substr(
    kSearchPromptDefault.utf8.find("：") + std::string_view("：").size());
/// The prompt for the replacement line.
inline constexpr FixedText kReplacementPrompt = {0, "置換する文字列を入力してください。"};
/// The prompt for the target file.
inline constexpr FixedText kTargetPrompt = {0, "適用するファイルを入力してください。"};
/// The message for a target file that is not found.
inline constexpr FixedText kNotFoundMessage = {0, "ファイル名が不正です。"};
/// The message for a target file that cannot be opened or read.
inline constexpr FixedText kReadFailedMessage = {0, "ファイルが開けませんでした。"};
/// The message for a target file that cannot be written.
inline constexpr FixedText kWriteFailedMessage = {0, "ファイルに書き込めませんでした。"};
/// The message for a target file on a file system, or a medium, that can only be read, given
/// before anything is written.
inline constexpr FixedText kReadOnlyFileSystemMessage = {
    0, "ファイルシステムが読み取り専用のため、書き込めませんでした。"};
/// The message for a target file that another program changed after it was read, which is
/// left with what that program wrote.
inline constexpr FixedText kChangedMeanwhileMessage = {
    0, "ファイルが他のプログラムに変更されたため、書き込みませんでした。"};
/// The message for a target file rewritten in place while another program appended to it, whose
/// bytes are kept after the new content.
inline constexpr FixedText kAppendKeptMessage = {
    0, "ファイルを書き直し、他のプログラムが書き足した内容を末尾に残しました。"};
/// The message for a target file that another program changed while it was rewritten in place,
/// in a way that cannot be made whole: it is left part-written, and its old content kept aside.
inline constexpr FixedText kLeftPartWrittenMessage = {
    0, "ファイルが他のプログラムに変更されたため、書きかけのまま残しました。"};
/// The message for a target file that another program holds open for writing, which is left as
/// it was.
inline constexpr FixedText kInUseMessage = {
    0, "ファイルが他のプログラムで使われているため、書き込みませんでした。"};
/// The message for a search or replacement line that holds a character the code page of the
/// files lacks (Windows), given before the file is touched.
inline constexpr FixedText kUnmappableLineMessage = {0, "文字列に変換できない文字があります。"};

/// What follows a file's name in a message about one of several files, before the message.
inline constexpr FixedText kFileNameSeparator = {0, "："};

/// The note on standard error, followed by a path, when the only whole copy of the old content is
/// left under that path: a rewrite in place could neither be completed nor undone, or another
/// program's change left the file part-written while it was rewritten in place, or the file that
/// came out of the name in an exchange could not be given it back (or the replace call left it
/// under its backup name).
inline constexpr FixedText kKeptCopyNote = {0, "元の内容を次のファイルに残しました："};
/// The note on standard error, followed by a path, for a file the run made (or that came out of
/// the name in an exchange) that could not be removed again.
inline constexpr FixedText kLeftBehindNote = {0, "次のファイルを削除できませんでした："};

/// The help that a lone --help (or /? on Windows) asks for, but for its last part, which tells
/// where the manual is on each system: how the tool is called, what it does with a file, what
/// it asks for, the default search line, what an empty line or file argument means, where
/// --help and --version are options, and the exit statuses. Its lines are separated by LF,
/// and the last one is empty, setting the last part apart.
inline constexpr FixedText kHelpText = {
    0,
    "使い方: firstline [検索行 [置換行 [ファイル...]]]\n"
    "        firstline --help | --version\n"
    "各ファイルの先頭行が検索行とバイト単位で等しければ、その行を置換行に置き換え、\n"
    "ファイル全体をこのシステムの行末で書き直します。等しくなければ変更しません。\n"
    "引数にない検索行と置換行は、プロンプトを出して標準入力から1行ずつ読みます。\n"
    "ファイルは、1つも与えられていないときだけ同じように尋ねます。\n"
    "空の検索行は、引数でも答えでも既定の #!/usr/local/bin/perl とします。\n"
    "空の置換行は空の行として書き、空のファイル引数はどのファイルも指しません。\n"
    "--help と --version は、1つだけの引数でなければ行かファイル名です。\n"
    "\n"
    "終了ステータス:\n"
    "  0  どのファイルも書き直したか、先頭行が等しくなく変更しなかった\n"
    "  1  標準入出力が使えないなどで失敗し、標準エラーに報告を書いた\n"
    "  2  メッセージを表示した（ファイルが見つからない、読めない、書けないなど）\n"};
/// The last part of the help where the manual is a manual page.
inline constexpr FixedText kHelpManualPage = {0, "詳しくは man firstline を見てください。"};
/// The last part of the help on Windows, where /? asks for it too and the manual is the read-me
/// beside the program, in either encoding. Its two lines are separated by LF.
inline constexpr FixedText kHelpReadMe = {
    0,
    "/? でもこの説明を表示します。詳しくは firstline.exe と同じフォルダーの\n"
    "README-sjis.txt（UTF-8 版は README-utf8.txt）を見てください。"};
/// The first line that answers --version; %s stands for the version.
inline constexpr FixedText kVersionLine = {0, "firstline %s"};
/// The line after the version, which names the license (LICENSE).
inline constexpr FixedText kLicenseLine = {0, "MIT ライセンスで配布するフリーソフトウェアです。"};

/// The message of an error code without a text of its own; %d stands for the code.
inline constexpr FixedText kInOutErrorMessage = {1, "I/O エラー (%d)"};
/// The failure report: kind, program file and code location, then the message and the full
/// stop it may lack. Its line ends are those of Windows; other builds write their own.
inline constexpr FixedText kReportTemplate = {
    200, "%s がモジュール %s の %p で発生しました。\r\n%s%s\r\n"};
/// The message of exhausted memory.
inline constexpr FixedText kOutOfMemoryMessage = {201, "メモリが足りません"};

/// The error codes with a message of their own; the resource identifier is the code. These are
/// the codes the run can meet on the target's path and handles (a missing file or folder, too
/// many open files, access denied) and a full disk; any other code is told by its number.
inline constexpr FixedText kCodeMessages[] = {
    {kFileNotFound, "ファイルが見つかりません"},
    {kPathNotFound, "ファイル名の指定が間違っています"},
    {kTooManyOpenFiles, "オープンしたファイルが多すぎます"},
    {kAccessDenied, "ファイルへのアクセスが拒否されました"},
    {kDiskFull, "ディスクがいっぱいです"},
};

/// Every fixed text named above, each once, in the order of the table. (A test holds this list
/// against the names this header declares.)
inline constexpr FixedText kNamedTexts[] = {
    kSearchPrompt,
    kSearchPromptDefault,
    kReplacementPrompt,
    kTargetPrompt,
    kNotFoundMessage,
    kReadFailedMessage,
    kWriteFailedMessage,
    kReadOnlyFileSystemMessage,
    kChangedMeanwhileMessage,
    kAppendKeptMessage,
    kLeftPartWrittenMessage,
    kInUseMessage,
    kUnmappableLineMessage,
    kFileNameSeparator,
    kKeptCopyNote,
    kLeftBehindNote,
    kHelpText,
    kHelpManualPage,
    kHelpReadMe,
    kVersionLine,
    kLicenseLine,
    kInOutErrorMessage,
    kReportTemplate,
    kOutOfMemoryMessage,
};

/// The texts of `first` followed by those of `second`.
template <std::size_t kFirst, std::size_t kSecond>
constexpr std::array<FixedText, kFirst + kSecond> JoinTexts(const FixedText (&first)[kFirst],
                                                            const FixedText (&second)[kSecond]) {
  std::array<FixedText, kFirst + kSecond> joined{};
  for (std::size_t i = 0; i < kFirst; ++i) joined[i] = first[i];
  for (std::size_t i = 0; i < kSecond; ++i) joined[kFirst + i] = second[i];
  return joined;
}

/// Every fixed text of the table, each once: the named ones, then the messages of error codes.
inline constexpr auto kAllTexts = JoinTexts(kNamedTexts, kCodeMessages);

/// The number of texts in `texts` that are string resources.
template <std::size_t kCount>
constexpr std::size_t CountResourceTexts(const std::array<FixedText, kCount>& texts) {
  std::size_t count = 0;
  // A loop, as std::count_if is constexpr only from C++20.
  // cppcheck-suppress useStlAlgorithm
  for (const FixedText& text : texts) count += text.resource_id != 0 ? 1 : 0;
  return count;
}

/// The texts of `texts` that are string resources, in their order; `kResources` is their number.
template <std::size_t kResources, std::size_t kCount>
constexpr std::array<FixedText, kResources> ResourceTextsOf(
    const std::array<FixedText, kCount>& texts) {
  std::array<FixedText, kResources> resources{};
  std::size_t next = 0;
  for (const FixedText& text : texts) {
    if (text.resource_id != 0) resources[next++] = text;
  }
  return resources;
}

/// Every text that the Windows build keeps as a string resource: those of the table that have
/// an identifier.
inline constexpr auto kResourceTexts = ResourceTextsOf<CountResourceTexts(kAllTexts)>(kAllTexts);

}  // namespace firstline

#endif  // FIRSTLINE_FIXED_TEXTS_H_
