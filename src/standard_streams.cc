#include "standard_streams.h"

#include <memory>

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

LineReader& OpenInput() {
  std::unique_ptr<LineReader>& reader = Input();
  if (reader) return *reader;
  platform::FileHandle handle = platform::kNoHandle;
  if (platform::GetStandardHandle(platform::StandardStream::kInput, &handle) != kSuccess) {
    throw EInOutError(kStreamNotOpenForInput);
  }
  // Answers are taken without their line ends, so the engine's cheapest line end serves.
  reader = std::make_unique<LineReader>(handle, kStandardBlockSize, LineEnd::kLf);
  return *reader;
}

LineWriter& OpenOutput() {
  std::unique_ptr<LineWriter>& writer = Output();
  if (writer) return *writer;
  platform::FileHandle handle = platform::kNoHandle;
  if (platform::GetStandardHandle(platform::StandardStream::kOutput, &handle) != kSuccess) {
    throw EInOutError(kStreamNotOpenForOutput);
  }
  platform::HandleType type = platform::TypeOfHandle(handle);
  if (type == platform::HandleType::kUnknown) throw EInOutError(kStreamNotOpenForOutput);
  // A console shows each line as soon as it is written; a file or a pipe takes blocks.
  LineFlush flush =
      type == platform::HandleType::kCharacter ? LineFlush::kPerLine : LineFlush::kWhenFull;
  writer = std::make_unique<LineWriter>(handle, kStandardBlockSize, platform::TextLineEnd(), flush);
  return *writer;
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

void WriteStandardOutputLine(std::string_view line) {
  LineWriter& writer = OpenOutput();
  writer.WriteLine(line);
  ThrowIfFailed(writer.error());
}

void WriteStandardErrorLine(std::string_view line) {
  FlushStandardOutput();
  platform::WriteReport(std::string(line) + std::string(LineEndBytes(platform::TextLineEnd())));
}

void FlushStandardOutput() {
  if (Output()) ThrowIfFailed(Output()->Flush());
}

void CloseStandardStreams() {
  int error = Output() ? Output()->Flush() : kSuccess;
  Input().reset();
  Output().reset();
  ThrowIfFailed(error);
}

}  // namespace firstline
