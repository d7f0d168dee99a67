#include "run.h"

#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "arguments.h"
#include "error_codes.h"
#include "fixed_texts.h"
#include "line_end.h"
#include "line_reader.h"
#include "platform.h"
#include "safe_replace.h"
#include "scoped_file.h"
#include "standard_streams.h"
#include "text_engine.h"

namespace firstline {
namespace {

// The target file is read and written in blocks of this size.
constexpr std::size_t kFileBlockSize = std::size_t{64} * 1024;

// How the work on the target file ended.
enum class Outcome {
  kUnchanged,
  kLineReplaced,
  kNotFound,
  kReadFailed,
  kWriteFailed,
  kChangedMeanwhile
};

// The outcome of a replacement that failed with `error`.
Outcome WriteFailure(int error) {
  return error == kFileModified ? Outcome::kChangedMeanwhile : Outcome::kWriteFailed;
}

void WriteMessage(const FixedText& text) { WriteStandardOutputText(text.utf8); }

// The search line and the replacement line, as the bytes compared with and written into files.
struct Lines {
  std::string search;
  std::string replacement;
};

// An argument or an answer as it arrived, and how it arrived, which tells how it becomes a line
// or a path.
struct Input {
  std::string text;
  platform::InputEncoding encoding;
};

// Takes argument `n`, or when it is missing, asks with `prompt` (a fixed UTF-8 text) and takes
// the answer as typed.
Input ArgumentOrAnswer(int n, std::string_view prompt) {
  std::string value = Argument(n);
  // The command line arrives through the system's Unicode interface.
  if (!value.empty()) return {std::move(value), platform::InputEncoding::kUnicode};
  WriteStandardOutputText(prompt);
  std::string answer = ReadStandardInputLine();
  return {std::move(answer), StandardInputEncoding()};
}

// The prompt for the search line: its two lines as one, as the console shows them.
std::string SearchPrompt() {
  return std::string(kSearchPrompt.utf8) + std::string(LineEndBytes(platform::TextLineEnd())) +
         std::string(kSearchPromptDefault.utf8);
}

// Turns the inputs of the two lines into the bytes compared with and written into the file;
// false when one holds a character those bytes cannot stand for.
bool TakeLines(const Input& search, const Input& replacement, std::string* search_line,
               std::string* replacement_line) {
  return platform::InputToLine(search.text, search.encoding, search_line) == kSuccess &&
         platform::InputToLine(replacement.text, replacement.encoding, replacement_line) ==
             kSuccess;
}

// The current directory with a separator at its end, when it can be taken.
std::optional<std::string> BaseDirectory() {
  std::string directory;
  if (!platform::CurrentDirectory(&directory)) return std::nullopt;
  platform::AppendSeparator(&directory);
  return directory;
}

// Finds the file `*path` names: as given, or else under the base directory when it is relative.
// The file found is the one the run works on, even if its name is given to another meanwhile.
bool LocateTarget(const std::optional<std::string>& base_dir, std::string* path,
                  platform::FileIdentity* identity) {
  if (platform::FindExistingFile(*path, identity)) return true;
  if (!base_dir || platform::IsAbsolutePath(*path)) return false;
  std::string joined = *base_dir + *path;
  if (!platform::FindExistingFile(joined, identity)) return false;
  *path = std::move(joined);
  return true;
}

// Reads the first line of `source` as far as it takes to tell whether it equals `search_line`:
// the reading stops at the first byte that differs, so only a matching line is read whole.
bool FirstLineEquals(LineReader& source, std::string_view search_line) {
  if (source.AtEnd()) return false;
  std::size_t matched = 0;
  for (;;) {
    LinePiece piece = source.ReadPiece();
    if (search_line.substr(matched, piece.bytes.size()) != piece.bytes) return false;
    matched += piece.bytes.size();
    if (piece.line_ends) return matched == search_line.size();
  }
}

// Writes the engine's output to the new file, and has the system start writing it to the disk
// every few megabytes, so that the flush before the exchange has little left to do.
class NewContentSink : public ByteSink {
 public:
  explicit NewContentSink(platform::FileHandle output) : output_(output) {}

  int Write(std::string_view bytes) override {
    int error = platform::WriteBytes(output_, bytes.data(), bytes.size());
    unflushed_ += bytes.size();
    if (error == kSuccess && unflushed_ >= kWriteBackSize) {
      platform::StartWriteBack(output_);
      unflushed_ = 0;
    }
    return error;
  }

 private:
  static constexpr std::size_t kWriteBackSize = std::size_t{8} << 20;

  platform::FileHandle output_;
  std::size_t unflushed_ = 0;
};

// Writes the replacement line and the rest of `source` into the new content of the target,
// which `facts` describe.
Outcome WriteNewContent(LineReader& source, const std::string& path,
                        const platform::FileFacts& facts, std::string_view replacement_line,
                        SafeReplace& replacement) {
  int error = replacement.Begin(path, facts);
  if (error != kSuccess) return WriteFailure(error);
  // The replacement line goes out as given, not through the engine's reading rules.
  NewContentSink sink(replacement.output());
  if (sink.Write(replacement_line) != kSuccess ||
      sink.Write(LineEndBytes(platform::TextLineEnd())) != kSuccess) {
    return Outcome::kWriteFailed;
  }
  // The rest of the file goes through the engine that read its first line.
  int written = source.CopyRest(sink);
  if (source.error() != kSuccess) return Outcome::kReadFailed;
  return written == kSuccess ? Outcome::kLineReplaced : Outcome::kWriteFailed;
}

// Reads the file open as `input` and, when its first line equals `search_line`, writes its new
// content. `*writing` is set once the writing begins.
Outcome ReadAndWrite(const ScopedFile& input, const std::string& path,
                     const platform::FileFacts& facts, std::string_view search_line,
                     std::string_view replacement_line, SafeReplace& replacement, bool* writing) {
  // The reader's engine also copies the rest of the file, so it ends lines with the system's
  // line end.
  LineReader source(input.get(), kFileBlockSize, platform::TextLineEnd());
  if (!FirstLineEquals(source, search_line)) {
    return source.error() == kSuccess ? Outcome::kUnchanged : Outcome::kReadFailed;
  }
  *writing = true;
  return WriteNewContent(source, path, facts, replacement_line, replacement);
}

// Reads the file open as `input` and, when its first line matches, replaces its content; lets
// go of the file read before the commit. `*writing` is set once the writing begins.
Outcome ReadWriteAndCommit(ScopedFile& input, const std::string& path,
                           const platform::FileFacts& facts, std::string_view search_line,
                           std::string_view replacement_line, bool* writing) {
  SafeReplace replacement;
  Outcome outcome =
      ReadAndWrite(input, path, facts, search_line, replacement_line, replacement, writing);
  // A failure to let go of the file read fails the run, unless writing failed already.
  if (input.Close() != kSuccess && outcome != Outcome::kWriteFailed) {
    outcome = Outcome::kReadFailed;
  }
  if (outcome != Outcome::kLineReplaced) return outcome;
  int error = replacement.Commit();
  if (error != kSuccess) outcome = WriteFailure(error);
  // Where the old content could not be put back, the user learns where its copy is.
  if (!replacement.kept_copy().empty()) {
    WriteStandardErrorNote(kKeptCopyNote.utf8, replacement.kept_copy());
  }
  return outcome;
}

// Rewrites the file at `path` when its first line equals `search_line`. The file is read once,
// and changes only when the whole new content has been written. Exhausted memory is caught here
// alone: it fails the reading, or the writing once that has begun; every file is closed, and a
// new one removed, as the work is unwound.
Outcome RewriteFile(const std::string& path, const platform::FileIdentity& identity,
                    std::string_view search_line, std::string_view replacement_line) {
  bool writing = false;
  try {
    ScopedFile input;
    platform::FileFacts facts;
    // Only the file that was found is read, even if its name is given to another meanwhile.
    if (OpenIfSameFile(path, OpenFor::kReading, identity, &input, &facts) != kSuccess) {
      return Outcome::kReadFailed;
    }
    return ReadWriteAndCommit(input, path, facts, search_line, replacement_line, &writing);
  } catch (const std::bad_alloc&) {
    return writing ? Outcome::kWriteFailed : Outcome::kReadFailed;
  }
}

// The message that tells the user how the work on a file ended, or none where there is nothing
// to tell.
const FixedText* MessageFor(Outcome outcome) {
  switch (outcome) {
    case Outcome::kNotFound:
      return &kNotFoundMessage;
    case Outcome::kReadFailed:
      return &kReadFailedMessage;
    case Outcome::kWriteFailed:
      return &kWriteFailedMessage;
    case Outcome::kChangedMeanwhile:
      return &kChangedMeanwhileMessage;
    case Outcome::kUnchanged:
    case Outcome::kLineReplaced:
      return nullptr;
  }
  return nullptr;
}

// Finds the file `name` names and rewrites it when its first line is the search line.
Outcome RewriteNamedFile(const std::optional<std::string>& base_dir, const std::string& name,
                         const Lines& lines) {
  std::string path = name;
  platform::FileIdentity identity;
  if (!LocateTarget(base_dir, &path, &identity)) return Outcome::kNotFound;
  return RewriteFile(path, identity, lines.search, lines.replacement);
}

// The files of one run and what it tells of them. With more than one file, each message names
// the file it is about, as the user gave or the system expanded it.
class FileRun {
 public:
  FileRun(std::optional<std::string> base_dir, Lines lines)
      : base_dir_(std::move(base_dir)), lines_(std::move(lines)) {}

  // From now on the messages name their files.
  void NameFiles() { named_ = true; }

  // Rewrites the file `name` names and tells how it ended. A request to stop noted meanwhile
  // was held until the file was safe; now it ends the process, so that a shell loop, make or
  // xargs stops as the user asked, and the files not yet reached stay untouched.
  void Rewrite(const std::string& name) {
    Outcome outcome = RewriteNamedFile(base_dir_, name, lines_);
    const FixedText* message = MessageFor(outcome);
    if (message != nullptr) {
      failed_ = true;
      if (named_) {
        WriteStandardOutputNamed(name,
                                 std::string(kFileNameSeparator.utf8) + std::string(message->utf8));
      } else {
        WriteMessage(*message);
      }
    }
    if (platform::StopRequested()) {
      CloseStandardStreams();
      platform::EndAsStopped();
    }
  }

  // The exit status: whether a file was not found, not read or not written.
  int Status() const { return failed_ ? kFileFailedStatus : kDoneStatus; }

 private:
  std::optional<std::string> base_dir_;
  Lines lines_;
  bool named_ = false;
  bool failed_ = false;
};

// Rewrites the files the file arguments stand for, one after the other; a file argument that
// stands for several (a wildcard on Windows) is expanded when its turn comes, so that only the
// arguments themselves are held all along.
void RewriteArgumentFiles(const std::vector<std::string>& arguments, FileRun& run) {
  if (arguments.size() > 1) run.NameFiles();
  std::vector<std::string> files;
  for (const std::string& argument : arguments) {
    files.clear();
    // The command line arrives through the system's Unicode interface.
    platform::ExpandFileArgument(platform::InputToPath(argument, platform::InputEncoding::kUnicode),
                                 &files);
    if (files.size() > 1) run.NameFiles();
    for (const std::string& file : files) run.Rewrite(file);
  }
}

}  // namespace

int Run() {
  std::optional<std::string> base_dir = BaseDirectory();
  Input search = ArgumentOrAnswer(1, SearchPrompt());
  Input replacement = ArgumentOrAnswer(2, kReplacementPrompt.utf8);
  std::vector<std::string> file_arguments = ArgumentsFrom(3);
  // A file is asked for only when none is given.
  std::optional<Input> asked;
  if (file_arguments.empty()) asked = ArgumentOrAnswer(3, kTargetPrompt.utf8);
  // A character that the files' code page lacks would be compared or written as another one:
  // the run ends before any file is looked at.
  Lines lines;
  if (!TakeLines(search, replacement, &lines.search, &lines.replacement)) {
    WriteMessage(kUnmappableLineMessage);
    return kFileFailedStatus;
  }
  if (lines.search.empty()) lines.search = kDefaultSearchLine;
  FileRun run(std::move(base_dir), std::move(lines));
  if (asked) {
    run.Rewrite(platform::InputToPath(asked->text, asked->encoding));
  } else {
    RewriteArgumentFiles(file_arguments, run);
  }
  return run.Status();
}

}  // namespace firstline
