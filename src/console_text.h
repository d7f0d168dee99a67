// The fixed texts of firstline (prompts, messages, the failure report) are written in the source
// as UTF-8 and turned into the bytes the console expects only where they are written out.
#ifndef FIRSTLINE_CONSOLE_TEXT_H_
#define FIRSTLINE_CONSOLE_TEXT_H_

#include <string>
#include <string_view>

#include "fixed_texts.h"

namespace firstline {

/// Converts UTF-8 text to Shift_JIS (code page 932). Only ASCII and the characters of
/// firstline's own texts are known; any other character becomes "?".
std::string Utf8ToShiftJis(std::string_view utf8);

/// Converts one of firstline's fixed UTF-8 texts to the console's encoding: UTF-8 where the
/// locale speaks it, Shift_JIS everywhere else.
std::string ConsoleText(std::string_view utf8);

/// The form texts take on their way to one standard stream.
enum class TextForm {
  /// Bytes: fixed texts in the console's encoding (ConsoleText), names as the platform writes
  /// them out as bytes (platform::NameAsTextBytes).
  kBytes,
  /// UTF-8, for a console that takes Unicode text (Windows), which is written to it as UTF-16.
  kUnicode,
};

/// The fixed UTF-8 text `utf8` in `form`.
std::string FixedTextIn(TextForm form, std::string_view utf8);

/// How OnOneLine reads a name, and which of its characters it escapes besides the C0 controls
/// and DEL.
struct NameReading {
  /// True when the name is shown in UTF-8: Unicode's C1 controls, its line and paragraph
  /// separators and its bidirectional controls are escaped as \uXXXX, and a byte that is not
  /// well-formed UTF-8 as \ooo. False for bytes in any encoding (Shift_JIS), whose bytes from 0x80
  /// up are shown as they are, since a Shift_JIS trail byte may be any of them.
  bool utf8 = false;
  /// True when a backslash is an ordinary character of a name (POSIX), shown doubled so that
  /// every escape reads one way; false where it separates folders (Windows) and stays single.
  bool double_backslash = false;
};

/// `name` with each character that could end a message's line, move the cursor or reorder the
/// text around it written as an escape (\n, \t, \ooo in octal, or \uXXXX in hex, as `reading`
/// tells), so that a message that shows it stays one line and reads as written; every other
/// character as it is.
std::string OnOneLine(std::string_view name, NameReading reading);

/// `name`, a path or a program file name as the platform holds it, in `form`, on one line
/// (OnOneLine), read as UTF-8 where `form` or the locale is UTF-8.
std::string NameIn(TextForm form, std::string_view name);

/// The fixed text `text` in `form`: the platform's string resource where it keeps one, else the
/// table's UTF-8, converted by FixedTextIn.
std::string LocalText(const FixedText& text, TextForm form = TextForm::kBytes);

}  // namespace firstline

#endif  // FIRSTLINE_CONSOLE_TEXT_H_
