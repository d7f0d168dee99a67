// The process's standard input and standard output as the run uses them: answers read as lines,
// prompts and messages written as lines. Each opens at its first use. Their failures are not
// the run's to handle: they are raised as EInOutError and end the process with the report.
#ifndef FIRSTLINE_STANDARD_STREAMS_H_
#define FIRSTLINE_STANDARD_STREAMS_H_

#include <string>
#include <string_view>

#include "platform.h"

namespace firstline {

/// The size of the blocks in which the standard streams are read and written.
inline constexpr std::size_t kStandardBlockSize = 128;

/// Reads the next line of standard input; at its end, the empty string. Raises EInOutError
/// with code 104 when the process has no standard input, or with the code of a failed read.
std::string ReadStandardInputLine();

/// How the answers read from standard input arrive (Windows: in Unicode from a console, else as
/// bytes of the ANSI code page). Raises as ReadStandardInputLine does without standard input.
platform::InputEncoding StandardInputEncoding();

/// Writes the fixed UTF-8 text `text` and the system's line end to standard output: whole and
/// in UTF-16 to a console that takes Unicode (Windows); elsewhere in the console's encoding
/// (ConsoleText), at once on a console and in blocks elsewhere. Raises EInOutError with code 105
/// when the process has no standard output (a later write tries again), or with the code of a
/// failed write.
void WriteStandardOutputText(std::string_view text);

/// Writes `name` (a path as the platform holds it), then the fixed UTF-8 text `text` and the
/// system's line end to standard output, as one line: the name as WriteStandardErrorNote writes
/// names, the text as WriteStandardOutputText writes texts, and raising as it does.
void WriteStandardOutputNamed(std::string_view name, std::string_view text);

/// Writes the fixed UTF-8 text `text`, then `name` (a path as the platform holds it) and the
/// system's line end to standard error, after standard output's pending bytes: in UTF-16 to a
/// console that takes Unicode, else as bytes. Raises EInOutError when those pending bytes cannot
/// be written out, as FlushStandardOutput does; a failure to write the note itself is not
/// reported, as there is nowhere left to report it.
void WriteStandardErrorNote(std::string_view text, std::string_view name);

/// Writes out standard output's pending bytes; raises EInOutError when that fails.
void FlushStandardOutput();

/// Writes out standard output's pending bytes and lets go of both streams, so that a later use
/// opens them afresh; raises EInOutError when the write-out fails, after letting go.
void CloseStandardStreams();

}  // namespace firstline

#endif  // FIRSTLINE_STANDARD_STREAMS_H_
