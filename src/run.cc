#include "run.h"

#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "arguments.h"
#include "console_text.h"
#include "failure_report.h"
#include "platform.h"
#include "text_stream.h"

namespace firstline {
namespace {

constexpr std::string_view kDefaultSearchLine = "#!/usr/local/bin/perl";

constexpr std::string_view kSearchPrompt =
    "元の文字列を入力してください。\r\n※デフォルト：#!/usr/local/bin/perl";
constexpr std::string_view kReplacementPrompt = "置換する文字列を入力してください。";
constexpr std::string_view kTargetPrompt = "適用するファイルを入力してください。";
constexpr std::string_view kNotFoundMessage = "ファイル名が不正です。";
constexpr std::string_view kReadFailedMessage = "ファイルが開けませんでした。";
constexpr std::string_view kWriteFailedMessage = "ファイルに書き込めませんでした。";

// The target file is read and written in blocks of this size.
constexpr std::size_t kFileBlockSize = std::size_t{64} * 1024;

// How the work on the target file ended.
enum class Outcome { kUnchanged, kRewritten, kReadFailed, kWriteFailed };

void WriteMessage(std::string_view text) { StandardOutput().WriteTextLine(ConsoleText(text)); }

// Takes argument `n`, or when it is missing, asks with `prompt` and takes the answer as typed.
std::string ArgumentOrAnswer(int n, std::string_view prompt) {
  std::string value = Argument(n);
  if (!value.empty()) return value;
  WriteMessage(prompt);
  return StandardInput().ReadTextLine();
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
  if (platform::IsExistingFile(*path, identity)) return true;
  if (!base_dir || platform::IsAbsolutePath(*path)) return false;
  std::string joined = *base_dir + *path;
  if (!platform::IsExistingFile(joined, identity)) return false;
  *path = std::move(joined);
  return true;
}

// Runs one guarded step of file work; false when a failure or exhausted memory stopped it.
template <typename Work>
bool Guarded(Work work) {
  try {
    work();
    return true;
  } catch (const Failure&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// Reads the first line of `source` as far as it takes to tell whether it equals `search_line`:
// the reading stops at the first byte that differs, so only a matching line is read whole.
bool FirstLineEquals(TextStream& source, std::string_view search_line) {
  if (source.AtEnd()) return false;
  std::size_t matched = 0;
  for (;;) {
    LinePiece piece = source.ReadLinePiece();
    if (search_line.substr(matched, piece.bytes.size()) != piece.bytes) return false;
    matched += piece.bytes.size();
    if (piece.line_ends) return matched == search_line.size();
  }
}

// Copies the line that `source` is at into `output`, ending it with CR LF. Tells which side
// failed, if any; the line passes in pieces, so its length does not matter.
Outcome CopyLine(TextStream& source, TextStream& output) {
  for (;;) {
    LinePiece piece;
    if (!Guarded([&] { piece = source.ReadLinePiece(); })) return Outcome::kReadFailed;
    bool written = Guarded([&] {
      output.WriteText(piece.bytes);
      if (piece.line_ends) output.WriteLineEnd();
    });
    if (!written) return Outcome::kWriteFailed;
    if (piece.line_ends) return Outcome::kRewritten;
  }
}

// Copies the rest of `source` into `output` line by line and writes out the pending bytes.
Outcome CopyRest(TextStream& source, TextStream& output) {
  for (;;) {
    bool ended = false;
    if (!Guarded([&] { ended = source.AtEnd(); })) return Outcome::kReadFailed;
    if (ended) break;
    Outcome outcome = CopyLine(source, output);
    if (outcome != Outcome::kRewritten) return outcome;
  }
  return Guarded([&] { output.CloseStream(); }) ? Outcome::kRewritten : Outcome::kWriteFailed;
}

// Writes the replacement line and the rest of `source` into the new content of `path`.
Outcome WriteNewContent(TextStream& source, const std::string& path,
                        const platform::FileIdentity& identity, std::string_view replacement_line,
                        platform::ReplacementPtr* replacement) {
  TextStream output(StreamEnd::kFile, kFileBlockSize);
  bool started = Guarded([&] {
    ThrowIfFailed(platform::BeginReplace(path, identity, replacement));
    output.AttachForWriting(platform::ReplacementOutput(**replacement));
    output.WriteTextLine(replacement_line);
  });
  return started ? CopyRest(source, output) : Outcome::kWriteFailed;
}

// Rewrites the file at `path` when its first line equals `search_line`. The file is read once,
// and changes only when the whole new content has been written.
Outcome RewriteFile(const std::string& path, const platform::FileIdentity& identity,
                    std::string_view search_line, std::string_view replacement_line) {
  TextStream source(StreamEnd::kFile, kFileBlockSize);
  platform::ReplacementPtr replacement;
  bool matches = false;
  Outcome outcome = Outcome::kReadFailed;
  if (Guarded([&] {
        source.OpenForReading(path, &identity);
        matches = FirstLineEquals(source, search_line);
      })) {
    outcome = matches ? WriteNewContent(source, path, identity, replacement_line, &replacement)
                      : Outcome::kUnchanged;
  }
  bool closed = !source.IsOpen() || Guarded([&] { source.CloseStream(); });
  if (!closed && outcome != Outcome::kWriteFailed) outcome = Outcome::kReadFailed;
  if (outcome == Outcome::kRewritten &&
      !Guarded([&] { ThrowIfFailed(platform::CommitReplace(replacement.get())); })) {
    outcome = Outcome::kWriteFailed;
  }
  return outcome;
}

}  // namespace

void Run() {
  std::optional<std::string> base_dir = BaseDirectory();
  std::string search_line = ArgumentOrAnswer(1, kSearchPrompt);
  if (search_line.empty()) search_line = kDefaultSearchLine;
  std::string replacement_line = ArgumentOrAnswer(2, kReplacementPrompt);
  std::string target_path = ArgumentOrAnswer(3, kTargetPrompt);

  platform::FileIdentity identity;
  if (!LocateTarget(base_dir, &target_path, &identity)) return WriteMessage(kNotFoundMessage);
  switch (RewriteFile(target_path, identity, search_line, replacement_line)) {
    case Outcome::kReadFailed:
      return WriteMessage(kReadFailedMessage);
    case Outcome::kWriteFailed:
      return WriteMessage(kWriteFailedMessage);
    case Outcome::kUnchanged:
    case Outcome::kRewritten:
      return;
  }
}

}  // namespace firstline
