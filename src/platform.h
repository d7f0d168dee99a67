// The operating system as the rest of firstline sees it. This header and the one platform file
// that CMake picks (platform_posix.cc or platform_win32.cc) are the only places that include
// system headers. Every operation here is at the level the modules need, and every failure
// crosses this boundary as an integer error code in one code space, that of Windows (2 for a
// missing file, 5 for access denied, 112 for a full disk...), so that a code means the same on
// every build. 0 stands for success.
#ifndef FIRSTLINE_PLATFORM_H_
#define FIRSTLINE_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace firstline::platform {

/// An open file of the operating system: a descriptor on POSIX, a HANDLE on Windows.
using FileHandle = std::intptr_t;

/// The FileHandle value that refers to nothing.
inline constexpr FileHandle kNoHandle = -1;

/// The error code of an operation that was interrupted by a signal or a break from the keyboard.
inline constexpr int kErrorInterrupted = 995;

/// One of the standard streams a process starts with.
enum class StandardStream { kInput, kOutput, kError };

/// What an open handle refers to.
enum class HandleType { kDisk, kCharacter, kPipe, kUnknown };

/// Prepares the platform layer for a run: keeps the arguments of `main`, and makes a write to a
/// pipe without reader fail with an error code instead of ending the process.
void StartProcess(int argc, char** argv);

/// The command line of the process as the platform delivers it.
struct CommandLine {
  /// True when `raw` holds the whole unsplit line; false when `tokens` hold the arguments.
  bool is_raw = false;
  /// The raw line, program path included, when `is_raw` is set.
  std::string raw;
  /// The arguments, program path first, when `is_raw` is not set.
  std::vector<std::string> tokens;
};

/// Fetches the process's command line afresh.
CommandLine GetProcessCommandLine();

/// Returns the length in bytes of the character that starts at `text[pos]` in the system's ANSI
/// code page (2 for a double-byte character, else 1). `text` must be NUL-terminated after its end.
std::size_t CharacterLength(std::string_view text, std::size_t pos);

/// Takes the current working directory into `directory`; false when it cannot be taken.
bool CurrentDirectory(std::string* directory);

/// Appends the path separator to `directory` unless its last character already is one.
void AppendSeparator(std::string* directory);

/// True when `path` does not depend on the current directory (it names a root or a drive).
bool IsAbsolutePath(std::string_view path);

/// Names one file whatever path reaches it: its volume and its number there. Zero in both
/// stands for a file whose identity could not be taken.
struct FileIdentity {
  /// The volume (device) that holds the file.
  std::uint64_t volume = 0;
  /// The file's number on its volume.
  std::uint64_t index = 0;
};

/// The error code of an open that found another file than the one looked at before: the name
/// was given to another file (or a link to one) in between.
inline constexpr int kErrorFileChanged = 1006;  // ERROR_FILE_INVALID

/// True when `path` names an existing file that can be treated as a text file: it exists and is
/// not a directory (on POSIX: a regular file, after symbolic links). A path the platform cannot
/// take, such as one holding a NUL byte or one over the length limit, never passes. The file's
/// identity goes to `*identity`.
bool IsExistingFile(const std::string& path, FileIdentity* identity);

/// Opens the existing file at `path` for reading; others may read it meanwhile but not write it.
/// When `expected` is given and known, a file other than that one is refused with
/// kErrorFileChanged.
int OpenFileToRead(const std::string& path, const FileIdentity* expected, FileHandle* handle);

/// The replacement of a file's content, under way. Its definition belongs to the platform file.
struct Replacement;

/// Abandons a replacement that was not committed, as AbortReplace does, and frees it.
struct ReplacementDeleter {
  /// Aborts the replacement unless it was committed, and frees it.
  void operator()(Replacement* replacement) const;
};

/// Owns a replacement under way; dropping it uncommitted leaves the old file as it was.
using ReplacementPtr = std::unique_ptr<Replacement, ReplacementDeleter>;

/// Starts replacing the content of the existing file at `path` (after symbolic links): creates a
/// new file for the new content, exclusively and for the owner only, beside the file where
/// possible, and catches the signals that ask the process to stop until the replacement ends.
/// Refuses with code 5 a file that may not be written (read-only, or without write access), and
/// with kErrorFileChanged a file other than `expected` (when known), so that only the file that
/// was read is replaced. Nothing of the old file changes until CommitReplace.
int BeginReplace(const std::string& path, const FileIdentity& expected,
                 ReplacementPtr* replacement);

/// The handle that the new content is written to.
FileHandle ReplacementOutput(const Replacement& replacement);

/// Puts the new content in the place of the old: flushed to the disk, with the old file's
/// permissions and owner, then renamed over it; where that would lose the file's other links,
/// its owner or its place, the new content is copied into the file itself while a copy of the
/// old content is kept to put back on failure. On any failure, an interruption by a signal
/// included, the old content stays byte for byte and no new file is left behind; exhausted
/// memory is raised as std::bad_alloc only before anything has changed.
int CommitReplace(Replacement* replacement);

/// Reads up to `size` bytes into `buffer`; `*count` is 0 at the end of the input.
int ReadBytes(FileHandle handle, char* buffer, std::size_t size, std::size_t* count);

/// Writes all `size` bytes, going on after a short write; a write that makes no progress fails.
/// While a replacement is under way, a signal asking the process to stop (Ctrl+C, a
/// termination, a hang-up) makes it fail with kErrorInterrupted.
int WriteBytes(FileHandle handle, const char* data, std::size_t size);

/// Releases a handle opened by OpenFileToRead.
int CloseFileHandle(FileHandle handle);

/// Gets the process's handle for `stream`; fails when the process was started without it.
int GetStandardHandle(StandardStream stream, FileHandle* handle);

/// Tells what `handle` refers to; kUnknown when it cannot be told.
HandleType TypeOfHandle(FileHandle handle);

/// True when fixed texts are written as UTF-8 (a UTF-8 locale) rather than as Shift_JIS.
bool ConsoleUsesUtf8();

/// Identifiers of the fixed texts that the Windows build keeps as string resources of the
/// program file. The message of an I/O error code that has a text of its own (2, 3, 4, 5, 100,
/// 101, 106) has the code as its identifier.
inline constexpr int kResourceInOutError = 1;  // "I/O エラー (%d)"
/// Identifier of the failure report's template.
inline constexpr int kResourceReportTemplate = 200;
/// Identifier of the out-of-memory message.
inline constexpr int kResourceOutOfMemory = 201;

/// Loads the string resource `id`, converted to the ANSI code page, into `*text`; false where
/// the platform keeps no such resource.
bool LoadResourceText(int id, std::string* text);

/// The file name of the running program, without its directory.
std::string ProgramFileName();

/// The offset of a code address from the load address of the program.
std::uint32_t CodeOffset(const void* address);

/// Writes the failure report to standard error in the console's code page, ignoring failures.
void WriteReport(std::string_view text);

}  // namespace firstline::platform

#endif  // FIRSTLINE_PLATFORM_H_
