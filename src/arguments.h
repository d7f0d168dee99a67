// The arguments of the command line. Where the platform hands over one raw line, it is split
// here: blanks and control bytes separate tokens outside double quotes, quotes are removed and
// never escaped, and a "" pair where a token would begin is skipped like a blank. The line is
// stepped through by bytes: it arrives in UTF-8, where quotes, blanks and control characters are
// ASCII and no byte of another character's sequence is one of them.
#ifndef FIRSTLINE_ARGUMENTS_H_
#define FIRSTLINE_ARGUMENTS_H_

#include <string>
#include <string_view>
#include <vector>

namespace firstline {

/// Splits a raw command line into its tokens, program path first, up to the first empty token.
std::vector<std::string> SplitCommandLine(std::string_view line);

/// Returns token `n` of the process's command line (0 is the program's path); an `n` beyond the
/// last token gives the empty string. The command line is fetched afresh at every call.
std::string Argument(int n);

/// Returns the tokens of the process's command line from token `first` on, in order; none
/// when it has no more tokens.
std::vector<std::string> ArgumentsFrom(int first);

}  // namespace firstline

#endif  // FIRSTLINE_ARGUMENTS_H_
