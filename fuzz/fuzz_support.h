// What the fuzzers share: an independent model of how bytes read as text lines, a check that
// ends the process when it fails, a sink that keeps what is written, and files held in memory.
#ifndef FIRSTLINE_FUZZ_FUZZ_SUPPORT_H_
#define FIRSTLINE_FUZZ_FUZZ_SUPPORT_H_

#include <string>
#include <string_view>
#include <vector>

#include "text_engine.h"

namespace firstline::fuzz {

/// The lines that `bytes` hold, worked out over the whole buffer at once, as a reference for the
/// line streams: the bytes end at the first Ctrl-Z (0x1A); a line ends at LF or at CR LF; any
/// other CR is dropped; bytes left after the last line end form one more line. A line begins at
/// any byte, a lone CR included, so the bytes "a LF CR" hold the lines "a" and "".
std::vector<std::string> ReferenceLines(std::string_view bytes);

/// The bytes a line writer writes for `lines`: each line followed by `line_end`.
std::string JoinWithLineEnds(const std::vector<std::string>& lines, std::string_view line_end);

/// Ends the process with `what` on standard error unless `condition` holds, so that libFuzzer
/// keeps the input that broke it.
void Require(bool condition, const char* what);

/// Keeps every byte written to it; an empty write, which no writer may make, fails the check.
class StringSink : public ByteSink {
 public:
  /// Appends `bytes` to the output; returns 0.
  int Write(std::string_view bytes) override;
  /// Everything written so far.
  const std::string& output() const { return output_; }

 private:
  std::string output_;
};

/// A file that lives in memory only (memfd), reached by others through /proc/self/fd. Fuzzing
/// through it leaves nothing behind on the disk, not even after a crash.
class MemoryFile {
 public:
  /// Creates the empty file; `name` shows in /proc for debugging only.
  explicit MemoryFile(const char* name);
  /// Releases the file.
  ~MemoryFile();
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  /// Makes `bytes` the whole content and moves the file offset back to the start.
  void Replace(std::string_view bytes);
  /// Empties the file and moves the file offset back to the start.
  void Clear() { Replace({}); }
  /// The whole content.
  std::string Contents() const;
  /// The descriptor of the file.
  int Descriptor() const { return fd_; }
  /// A path that opens the file afresh, with its own file offset.
  std::string Path() const;

 private:
  int fd_;
};

}  // namespace firstline::fuzz

#endif  // FIRSTLINE_FUZZ_FUZZ_SUPPORT_H_
