#include "rewrite_file.h"

#include <new>

#include "error_codes.h"
#include "line_end.h"
#include "line_reader.h"
#include "safe_replace.h"
#include "scoped_file.h"
#include "text_engine.h"

namespace firstline {
namespace {

// The target file is read and written in blocks of this size.
constexpr std::size_t kFileBlockSize = std::size_t{64} * 1024;

// The outcome of a replacement that failed with `error`.
RewriteOutcome WriteFailure(int error) {
  return error == kFileModified ? RewriteOutcome::kChangedMeanwhile : RewriteOutcome::kWriteFailed;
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
RewriteOutcome WriteNewContent(LineReader& source, const std::string& path,
                               const platform::FileFacts& facts, std::string_view replacement_line,
                               SafeReplace& replacement) {
  int error = replacement.Begin(path, facts);
  if (error != kSuccess) return WriteFailure(error);
  // The replacement line goes out as given, not through the engine's reading rules.
  NewContentSink sink(replacement.output());
  if (sink.Write(replacement_line) != kSuccess ||
      sink.Write(LineEndBytes(platform::TextLineEnd())) != kSuccess) {
    return RewriteOutcome::kWriteFailed;
  }
  // The rest of the file goes through the engine that read its first line.
  int written = source.CopyRest(sink);
  if (source.error() != kSuccess) return RewriteOutcome::kReadFailed;
  return written == kSuccess ? RewriteOutcome::kLineReplaced : RewriteOutcome::kWriteFailed;
}

// Reads the file open as `input` and, when its first line equals `search_line`, writes its new
// content. `*writing` is set once the writing begins.
RewriteOutcome ReadAndWrite(const ScopedFile& input, const std::string& path,
                            const platform::FileFacts& facts, std::string_view search_line,
                            std::string_view replacement_line, SafeReplace& replacement,
                            bool* writing) {
  // The reader's engine also copies the rest of the file, so it ends lines with the system's
  // line end.
  LineReader source(input.get(), kFileBlockSize, platform::TextLineEnd());
  if (!FirstLineEquals(source, search_line)) {
    return source.error() == kSuccess ? RewriteOutcome::kUnchanged : RewriteOutcome::kReadFailed;
  }
  *writing = true;
  return WriteNewContent(source, path, facts, replacement_line, replacement);
}

// Reads the file open as `input` and, when its first line matches, replaces its content; lets
// go of the file read before the commit. `*writing` is set once the writing begins; where the old
// content survives only under another name, that name goes to `*kept_copy`.
RewriteOutcome ReadWriteAndCommit(ScopedFile& input, const std::string& path,
                                  const platform::FileFacts& facts, std::string_view search_line,
                                  std::string_view replacement_line, bool* writing,
                                  std::string* kept_copy) {
  SafeReplace replacement;
  RewriteOutcome outcome =
      ReadAndWrite(input, path, facts, search_line, replacement_line, replacement, writing);
  // A failure to let go of the file read fails the run, unless writing failed already.
  if (input.Close() != kSuccess && outcome != RewriteOutcome::kWriteFailed) {
    outcome = RewriteOutcome::kReadFailed;
  }
  if (outcome != RewriteOutcome::kLineReplaced) return outcome;
  int error = replacement.Commit();
  if (error != kSuccess) outcome = WriteFailure(error);
  *kept_copy = replacement.TakeKeptCopy();
  return outcome;
}

}  // namespace

RewriteResult RewriteFile(const std::string& path, const platform::FileIdentity& identity,
                          std::string_view search_line, std::string_view replacement_line) {
  RewriteResult result;
  bool writing = false;
  try {
    ScopedFile input;
    platform::FileFacts facts;
    // Only the file that was found is read, even if its name is given to another meanwhile.
    if (OpenIfSameFile(path, OpenFor::kReading, identity, &input, &facts) != kSuccess) {
      result.outcome = RewriteOutcome::kReadFailed;
      return result;
    }
    result.outcome = ReadWriteAndCommit(input, path, facts, search_line, replacement_line, &writing,
                                        &result.kept_copy);
  } catch (const std::bad_alloc&) {
    // Exhausted memory is caught here alone: it fails the reading, or the writing once that has
    // begun; every file is closed, and a new one removed, as the work is unwound.
    result.outcome = writing ? RewriteOutcome::kWriteFailed : RewriteOutcome::kReadFailed;
  }
  return result;
}

}  // namespace firstline
