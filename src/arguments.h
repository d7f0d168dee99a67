// The arguments of the command line. Where the platform hands over one raw line, it is split
// here: blanks and control bytes separate tokens outside double quotes, quotes are removed and
// never escaped, and a token made of quotes alone ("") is an empty argument in its place. The
// line is stepped through by bytes: it arrives in UTF-8, where quotes, blanks and control
// characters are ASCII and no byte of another character's sequence is one of them. An argument
// given empty keeps its place on every system: only one that is not given at all is missing.
#ifndef FIRSTLINE_ARGUMENTS_H_
#define FIRSTLINE_ARGUMENTS_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace firstline {

/// Splits a raw command line into its tokens, program path first, to the end of the line.
std::vector<std::string> SplitCommandLine(std::string_view line);

/// Returns token `n` of the process's command line (0 is the program's path), empty where it was
/// given empty; nothing for an `n` beyond the last token. The command line is fetched afresh at
/// every call.
std::optional<std::string> Argument(int n);

/// Returns the tokens of the process's command line from token `first` on, in order; none
/// when it has no more tokens.
std::vector<std::string> ArgumentsFrom(int first);

}  // namespace firstline

#endif  // FIRSTLINE_ARGUMENTS_H_
