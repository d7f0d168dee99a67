// The answers a run gives at once, instead of working on files, when its only argument asks for
// the help (--help, or the system's own switch, /? on Windows) or for the version (--version).
// With two or more arguments these words are lines like any other, so that a file whose first
// line is --help can still be rewritten.
#ifndef FIRSTLINE_HELP_H_
#define FIRSTLINE_HELP_H_

#include <string>
#include <string_view>
#include <vector>

#include "platform.h"

namespace firstline {

/// What the arguments of a run ask for.
enum class Request {
  /// The work on files.
  kWork,
  /// The help.
  kHelp,
  /// The version.
  kVersion,
};

/// What `arguments` (those after the program's path) ask for, on a system whose own switch for
/// the help is `help_switch` (none where empty): the help or the version when they are one
/// argument that asks for it, else the work on files.
Request RequestOf(const std::vector<std::string>& arguments, std::string_view help_switch);

/// The lines of the help on a system whose manual is at `manual`, in UTF-8, without line ends.
std::vector<std::string_view> HelpLines(platform::ManualPlace manual);

/// The lines that answer --version, in UTF-8, without line ends: the program's name and version,
/// then the license.
std::vector<std::string> VersionLines();

/// Writes the help or the version to standard output when the process's arguments ask for one,
/// and tells whether they did; nothing is read. Raises as WriteStandardOutputText does.
bool AnswerRequestForHelp();

}  // namespace firstline

#endif  // FIRSTLINE_HELP_H_
