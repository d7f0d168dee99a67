// Helpers for firstline's tests: the lines and the script they share, a temporary directory,
// whole-file reads and writes, Shift_JIS from an independent converter, and running a process
// (the tool among others) with given input.
#ifndef FIRSTLINE_TESTS_TEST_SUPPORT_H_
#define FIRSTLINE_TESTS_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fixed_texts.h"

namespace firstline::test {

/// True when the program under test is a Windows build (FIRSTLINE_BUILD=windows), run under Wine.
bool IsWindowsBuild();

/// True when the build under test has the calls only Linux offers (CMake's FIRSTLINE_LINUX_CALLS):
/// the exchange of two names, leases, the flush of a whole file system, openat2, /proc. Without
/// them a file is rewritten in place, and a batch flushes file by file.
inline constexpr bool kLinuxCalls = FIRSTLINE_LINUX_CALLS != 0;

/// The reason a test that needs the calls only Linux offers gives where the build lacks them.
inline constexpr const char* kNoLinuxCalls = "this build has no calls only Linux offers";

/// The program the end-to-end tests run: FIRSTLINE_UNDER_TEST, else "firstline" on the PATH.
std::string ProgramUnderTest();

/// The line end the build under test writes: CR LF on Windows, LF on Linux.
std::string LineEnd();

/// `text` with every LF made the line end of the build under test: expectations are written with
/// LF and hold for every build.
std::string WithLineEnds(std::string_view text);

/// The fixed text `text` as the tool writes it, on a line of its own, in UTF-8.
std::string TextLine(const FixedText& text);

/// The search line the tests give: the first line of their scripts.
inline const std::string kPerl = "#!/usr/local/bin/perl";

/// The replacement line the tests give.
inline const std::string kNewLine = "#!/usr/bin/perl";

/// A script whose first line is kPerl, its last line ended.
inline const std::string kScript = kPerl + "\nprint 1;\n";

/// kScript with kNewLine for its first line, as the build under test writes it.
inline const std::string kRewritten = WithLineEnds(kNewLine + "\nprint 1;\n");

/// The prompt for the search line as the tool writes it: its two lines, in UTF-8.
std::string SearchPromptLines();

/// A directory made for one test and removed with everything in it afterwards.
class ScopedTempDir {
 public:
  /// Makes a new directory under /tmp.
  ScopedTempDir();
  /// Removes the directory and its content.
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;
  /// The directory's path, without a trailing slash.
  const std::string& path() const { return path_; }
  /// The path of `name` inside the directory.
  std::string Join(std::string_view name) const;

 private:
  std::string path_;
};

/// Writes `bytes` to the file at `path`, replacing it.
void WriteFileBytes(const std::string& path, std::string_view bytes);

/// Reads the whole file at `path`; nothing when it does not exist.
std::optional<std::string> ReadFileBytes(const std::string& path);

/// The names in `directory`, sorted, without "." and "..".
std::vector<std::string> ListDirectory(const std::string& directory);

/// What the file at `path` carries besides its content and owner: its permission bits, set-id
/// bits included, as "mode" (in octal), and each extended attribute by name, ACLs included, with
/// its bytes. Empty when the file does not exist.
std::map<std::string, std::string> CarriedProperties(const std::string& path);

/// Compares file contents (no value: no file), telling where they first differ without printing
/// them whole, since they may be huge.
testing::AssertionResult SameBytes(const std::optional<std::string>& actual,
                                   const std::optional<std::string>& expected);

/// Converts UTF-8 to code page 932 with the C library's converter.
std::string ToCp932(std::string_view utf8);

/// Sets /proc/sys/fs/lease-break-time for as long as it lives, so that a program that opens a
/// file under a lease gets in after `seconds`.
class LeaseBreakTime {
 public:
  /// Sets the time, keeping the one set before.
  explicit LeaseBreakTime(int seconds) {
    std::ifstream(kPath) >> saved_;
    set_ = static_cast<bool>(std::ofstream(kPath) << seconds);
  }
  /// Sets the time kept back again.
  ~LeaseBreakTime() {
    if (set_) std::ofstream(kPath) << saved_;
  }
  LeaseBreakTime(const LeaseBreakTime&) = delete;
  LeaseBreakTime& operator=(const LeaseBreakTime&) = delete;
  /// True when the time could be set.
  bool set() const { return set_; }

 private:
  static constexpr const char* kPath = "/proc/sys/fs/lease-break-time";
  int saved_ = 45;
  bool set_ = false;
};

/// What a process is started with.
struct ProcessOptions {
  /// The program and its arguments.
  std::vector<std::string> argv;
  /// The working directory.
  std::string directory;
  /// Settings "NAME=value" added to the environment.
  std::vector<std::string> environment;
  /// The bytes standard input holds; no value starts the process without standard input.
  std::optional<std::string> input = std::string();
  /// Starts the process without standard output.
  bool close_output = false;
  /// A descriptor to give the process as standard input in place of `input`, when not -1.
  int input_fd = -1;
  /// A descriptor to give the process as standard output, when not -1; nothing is captured.
  int output_fd = -1;
  /// Work done in the child just before the program starts (limits, user...).
  std::function<void()> in_child;
  /// Called with the child's process id once it runs; the child is waited for afterwards.
  std::function<void(int pid)> while_running;
};

/// How a process ended and what it wrote.
struct ProcessResult {
  /// The exit status, or 128 plus the signal that ended the process.
  int status = -1;
  /// Everything written to standard output.
  std::string output;
  /// Everything written to standard error.
  std::string error;
};

/// Runs a process to its end.
ProcessResult RunProcess(const ProcessOptions& options);

/// What runs the program under test, with no runner in front, on the file `name` in `directory`
/// with the arguments kPerl and kNewLine, in the C.UTF-8 locale; the caller adds what else its
/// run needs.
ProcessOptions ToolOptions(const std::string& directory, const std::string& name);

/// What the terminal `controller` shows until it holds `text` (with "": until it closes), or
/// until 10 seconds of silence.
std::string ShownOnTerminal(int controller, const std::string& text);

/// Reads what the terminal `controller` shows until it holds `text`; false when it does not
/// come within 10 seconds of silence or the terminal closes.
bool WaitForText(int controller, const std::string& text);

/// Runs a command of the system (setfacl, getfacl, setfattr) and returns its standard output; one
/// that fails fails the test.
std::string RunCommand(const std::vector<std::string>& argv);

}  // namespace firstline::test

#endif  // FIRSTLINE_TESTS_TEST_SUPPORT_H_
