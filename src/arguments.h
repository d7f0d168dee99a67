// The arguments of the command line. Where the platform hands over one raw line, it is split
// here: blanks and control bytes separate tokens outside double quotes, quotes are removed and
// never escaped, a "" pair where a token would begin is skipped like a blank, and the line is
// stepped through by characters of the ANSI code page, so a second byte is never taken for a
// quote or a separator.
#ifndef FIRSTLINE_ARGUMENTS_H_
#define FIRSTLINE_ARGUMENTS_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace firstline {

/// Returns the byte length of the character at `text[pos]`.
using CharacterStepper = std::size_t (*)(std::string_view text, std::size_t pos);

/// Splits a raw command line into its tokens, program path first, up to the first empty token.
std::vector<std::string> SplitCommandLine(std::string_view line, CharacterStepper step);

/// Returns token `n` of the process's command line (0 is the program's path); an `n` beyond the
/// last token gives the empty string. The command line is fetched afresh at every call.
std::string Argument(int n);

/// Returns the tokens of the process's command line from token `first` on, in order; none
/// when it has no more tokens.
std::vector<std::string> ArgumentsFrom(int first);

}  // namespace firstline

#endif  // FIRSTLINE_ARGUMENTS_H_
