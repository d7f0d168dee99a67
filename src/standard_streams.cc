#include "standard_streams.h"

#include <memory>

#include "console_text.h"
#include "error_codes.h"
#include "failure_report.h"
#include "line_end.h"
#include "line_reader.h"
#include "line_writer.h"
#include "platform.h"

namespace firstline {
namespace {

// The streams, made at their first use, so that a stream never used costs nothing.
std::unique_ptr<LineReader>& Input() {
  static std::unique_ptr<LineReader> reader;
  return reader;
}

std::unique_ptr<LineWriter>& Output() {
  static std::unique_ptr<LineWriter> writer;
  return writer;
}

// How the answers of standard input arrive, told when it opens.
platform::InputEncoding& InputEncoding() {
  static platform::InputEncoding encoding = platform::InputEncoding::kCodePage;
  return encoding;
}

// Standard output when it is a console that takes Unicode text: each line goes to it whole.
platform::FileHandle& UnicodeOutput() {
  static platform::FileHandle handle = platform::kNoHandle;
  return handle;
}

LineReader& OpenInput() {
  std::unique_ptr<LineReader>& reader = Input();
  if (reader) return *reader;
  platform::FileHandle handle = platform::kNoHandle;
  if (platform::GetStandardHandle(platform::StandardStream::kInput, &handle) != kSuccess) {
    throw EInOutError(kStreamNotOpenForInput);
  }
  // Answers are taken without their line ends, so the engine's cheapest line end serves.
  reader = std::make_unique<LineReader>(handle, kStandardBlockSize, LineEnd::kLf);
  InputEncoding() = platform::EncodingOfInput(handle);
  return *reader;
}

// Opens standard output at its first use: a console that takes Unicode is written to directly,
// anything else through a line writer.
void OpenOutput() {
  std::unique_ptr<LineWriter>& writer = Output();
  if (writer || UnicodeOutput() != platform::kNoHandle) return;
  platform::FileHandle handle = platform::kNoHandle;
  if (platform::GetStandardHandle(platform::StandardStream::kOutput, &handle) != kSuccess) {
    throw EInOutError(kStreamNotOpenForOutput);
  }
  if (platform::IsUnicodeConsole(handle)) {
    UnicodeOutput() = handle;
    return;
  }
  platform::HandleType type = platform::TypeOfHandle(handle);
  if (type == platform::HandleType::kUnknown) throw EInOutError(kStreamNotOpenForOutput);
  // A console shows each line as soon as it is written; a file or a pipe takes blocks.
  LineFlush flush =
      type == platform::HandleType::kCharacter ? LineFlush::kPerLine : LineFlush::kWhenFull;
  writer = std::make_unique<LineWriter>(handle, kStandardBlockSize, platform::TextLineEnd(), flush);
}

void ThrowIfFailed(int error) {
  if (error != kSuccess) throw EInOutError(error);
}

}  // namespace

std::string ReadStandardInputLine() {
  LineReader& reader = OpenInput();
  std::string line = reader.ReadLine();
  ThrowIfFailed(reader.error());
  return line;
}

platform::InputEncoding StandardInputEncoding() {
  OpenInput();
  return InputEncoding();
}

void WriteStandardOutputText(std::string_view text) { WriteStandardOutputNamed("", text); }

void WriteStandardOutputNamed(std::string_view name, std::string_view text) {
  OpenOutput();
  if (UnicodeOutput() != platform::kNoHandle) {
    std::string line = NameIn(TextForm::kUnicode, name) + std::string(text) +
                       std::string(LineEndBytes(platform::TextLineEnd()));
    ThrowIfFailed(platform::WriteConsoleText(UnicodeOutput(), line));
    return;
  }
  Output()->WriteLine(NameIn(TextForm::kBytes, name) + ConsoleText(text));
  ThrowIfFailed(Output()->error());
}

void WriteStandardErrorNote(std::string_view text, std::string_view name) {
  FlushStandardOutput();
  TextForm form = platform::StandardErrorTakesUnicode() ? TextForm::kUnicode : TextForm::kBytes;
  platform::WriteStandardError(FixedTextIn(form, text) + NameIn(form, name) +
                               std::string(LineEndBytes(platform::TextLineEnd())));
}

void FlushStandardOutput() {
  if (Output()) ThrowIfFailed(Output()->Flush());
}

void CloseStandardStreams() {
  int error = Output() ? Output()->Flush() : kSuccess;
  Input().reset();
  Output().reset();
  UnicodeOutput() = platform::kNoHandle;
  ThrowIfFailed(error);
}

}  // namespace firstline
