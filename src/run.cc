#include "run.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "arguments.h"
#include "error_codes.h"
#include "fixed_texts.h"
#include "help.h"
#include "platform.h"
#include "rewrite_file.h"
#include "standard_streams.h"
#include "stop_requests.h"

namespace firstline {
namespace {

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

// Takes argument `n`, even empty, or when it is not given, asks with `prompt` (a fixed UTF-8
// text) and takes the answer as typed.
Input ArgumentOrAnswer(int n, std::string_view prompt) {
  std::optional<std::string> value = Argument(n);
  // The command line arrives through the system's Unicode interface.
  if (value) return {std::move(*value), platform::InputEncoding::kUnicode};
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

// Finds the file `name` names and opens it for reading: as given, or else under the base
// directory when it is relative. The file found is the one the run works on, even if its name is
// given to another meanwhile. kFileNotFound where there is none.
int LocateTarget(const std::optional<std::string>& base_dir, const std::string& name,
                 FileFinder& finder, FoundFile* found) {
  int error = finder.Find(name, found);
  if (error != kFileNotFound || !base_dir || platform::IsAbsolutePath(name)) return error;
  return finder.Find(*base_dir + name, found);
}

// The message that tells the user how the work on a file ended, or none where there is nothing
// to tell.
const FixedText* MessageFor(RewriteOutcome outcome) {
  switch (outcome) {
    case RewriteOutcome::kNotFound:
      return &kNotFoundMessage;
    case RewriteOutcome::kReadFailed:
      return &kReadFailedMessage;
    case RewriteOutcome::kWriteFailed:
      return &kWriteFailedMessage;
    case RewriteOutcome::kReadOnlyFileSystem:
      return &kReadOnlyFileSystemMessage;
    case RewriteOutcome::kChangedMeanwhile:
      return &kChangedMeanwhileMessage;
    case RewriteOutcome::kAppendKept:
      return &kAppendKeptMessage;
    case RewriteOutcome::kLeftPartWritten:
      return &kLeftPartWrittenMessage;
    case RewriteOutcome::kInUse:
      return &kInUseMessage;
    case RewriteOutcome::kUnchanged:
    case RewriteOutcome::kLineReplaced:
      return nullptr;
  }
  return nullptr;
}

// The files of one run and what it tells of them. The files are rewritten in batches, and how
// the work on each ended is told once its batch is finished, in the order of the files. With
// more than one file, each message names the file it is about, as the user gave or the system
// expanded it.
class FileRun {
 public:
  FileRun(std::optional<std::string> base_dir, Lines lines)
      : base_dir_(std::move(base_dir)), lines_(std::move(lines)) {}

  // From now on the messages name their files.
  void NameFiles() { named_ = true; }

  // Finds the file `name` names and rewrites it when its first line is the search line, in
  // the batch, which is finished when it is full or a request to stop was noted.
  void Rewrite(const std::string& name) {
    FoundFile found;
    int error = LocateTarget(base_dir_, name, finder_, &found);
    // A file given again (or by another of its names) is read again once it is rewritten; one
    // that found no open file left is tried again once the waiting files have given theirs back.
    if ((error == kSuccess && batch_.Waits(found.facts.identity)) || error == kTooManyOpenFiles) {
      found.file.Reset();
      Finish();
      error = LocateTarget(base_dir_, name, finder_, &found);
    }
    if (error == kSuccess) {
      batch_.Add(name, std::move(found), lines_.search, lines_.replacement);
    } else {
      batch_.AddUnopened(name, error);
    }
    if (batch_.Full() || StopRequested()) Finish();
  }

  // Finishes the batch, and tells how the work on each of its files ended. Where the old content
  // survives only under another name, the user learns where first. A request to stop noted
  // meanwhile was held until the files of the batch were safe; now it ends the process, so that
  // a shell loop, make or xargs stops as the user asked, and the files not yet reached stay
  // untouched.
  void Finish() {
    batch_.Finish([&](const RewriteResult& result) {
      if (!result.kept_copy.empty()) WriteStandardErrorNote(kKeptCopyNote.utf8, result.kept_copy);
      // A file of the run's own that stays is never left in silence.
      for (const std::string& path : result.left_behind) {
        WriteStandardErrorNote(kLeftBehindNote.utf8, path);
        failed_ = true;
      }
      const FixedText* message = MessageFor(result.outcome);
      if (message != nullptr) Tell(result.name, *message);
    });
    // The folder held for the next file is let go with the batch's: the files are all let go
    // before a request to stop is acted on.
    finder_.Forget();
    // The messages go out while requests to stop still wait for them.
    FlushStandardOutput();
    if (StopRequested()) {
      CloseStandardStreams();
      platform::EndAsStopped();
    }
  }

  // The exit status: whether a file was not found, not read or not written, or a file of the
  // run's own was left behind.
  int Status() const { return failed_ ? kFileFailedStatus : kDoneStatus; }

 private:
  void Tell(const std::string& name, const FixedText& message) {
    failed_ = true;
    if (named_) {
      WriteStandardOutputNamed(name,
                               std::string(kFileNameSeparator.utf8) + std::string(message.utf8));
    } else {
      WriteMessage(message);
    }
  }

  // The one deferral of requests to stop, for the whole run: they wait for the files reached to
  // be safe and told of (see Finish).
  StopDeferral stops_deferred_;
  std::optional<std::string> base_dir_;
  Lines lines_;
  FileFinder finder_;
  RewriteBatch batch_;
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
  // A lone --help or --version is answered at once, without asking for anything.
  if (AnswerRequestForHelp()) return kDoneStatus;
  std::optional<std::string> base_dir = BaseDirectory();
  Input search = ArgumentOrAnswer(1, SearchPrompt());
  Input replacement = ArgumentOrAnswer(2, kReplacementPrompt.utf8);
  // A character that the files' code page lacks would be compared or written as another one:
  // the run ends before a file is asked for or looked at.
  Lines lines;
  if (!TakeLines(search, replacement, &lines.search, &lines.replacement)) {
    WriteMessage(kUnmappableLineMessage);
    return kFileFailedStatus;
  }
  std::vector<std::string> file_arguments = ArgumentsFrom(3);
  // A file is asked for only when none is given.
  std::optional<Input> asked;
  if (file_arguments.empty()) asked = ArgumentOrAnswer(3, kTargetPrompt.utf8);
  if (lines.search.empty()) lines.search = kDefaultSearchLine;
  FileRun run(std::move(base_dir), std::move(lines));
  if (asked) {
    run.Rewrite(platform::InputToPath(asked->text, asked->encoding));
  } else {
    RewriteArgumentFiles(file_arguments, run);
  }
  run.Finish();
  return run.Status();
}

}  // namespace firstline
