// The header rewrite run: gathers the search line, the replacement line and the target file
// from the arguments or from prompts, finds the file, and rewrites it with the system's line ends
// when its first line equals the search line.
#ifndef FIRSTLINE_RUN_H_
#define FIRSTLINE_RUN_H_

namespace firstline {

/// Performs one run. Outcomes the run handles end with a message on standard output; any
/// other failure leaves it as an exception for the failure report.
void Run();

}  // namespace firstline

#endif  // FIRSTLINE_RUN_H_
