// The header rewrite run: gathers the search line, the replacement line and the target file
// from the arguments or from prompts, finds each file, and rewrites it with the system's line ends
// when its first line equals the search line.
#ifndef FIRSTLINE_RUN_H_
#define FIRSTLINE_RUN_H_

namespace firstline {

/// The exit status of a run that rewrote or left alone every file.
inline constexpr int kDoneStatus = 0;

/// The exit status of a run in which a file was not found, not read or not written, or whose
/// lines were refused.
inline constexpr int kFileFailedStatus = 2;

/// Performs one run over every file given, or the one asked for, and returns its exit status.
/// Outcomes the run handles end with a message on standard output; any other failure leaves it
/// as an exception for the failure report.
int Run();

}  // namespace firstline

#endif  // FIRSTLINE_RUN_H_
