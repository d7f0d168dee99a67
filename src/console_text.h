// The fixed texts of firstline (prompts, messages, the failure report) are written in the source
// as UTF-8 and turned into the bytes the console expects only where they are written out.
#ifndef FIRSTLINE_CONSOLE_TEXT_H_
#define FIRSTLINE_CONSOLE_TEXT_H_

#include <string>
#include <string_view>

namespace firstline {

/// Converts UTF-8 text to Shift_JIS (code page 932). Only ASCII and the characters of
/// firstline's own texts are known; any other character becomes "?".
std::string Utf8ToShiftJis(std::string_view utf8);

/// Converts one of firstline's fixed UTF-8 texts to the console's encoding: UTF-8 where the
/// locale speaks it, Shift_JIS everywhere else.
std::string ConsoleText(std::string_view utf8);

}  // namespace firstline

#endif  // FIRSTLINE_CONSOLE_TEXT_H_
