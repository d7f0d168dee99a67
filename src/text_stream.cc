#include "text_stream.h"

#include <algorithm>
#include <cstring>

#include "failure_report.h"

namespace firstline {
namespace {

constexpr char kLineFeed = '\n';
constexpr char kCarriageReturn = '\r';
constexpr char kEndOfText = '\x1A';  // Ctrl-Z: the input ends here.
constexpr std::string_view kLineEnd = "\r\n";

// Finds the first `byte` in [begin, end), or returns `end`.
const char* FindByte(const char* begin, const char* end, char byte) {
  const void* found = std::memchr(begin, byte, static_cast<std::size_t>(end - begin));
  return found != nullptr ? static_cast<const char*>(found) : end;
}

// Finds the first byte in [begin, end) that ends a line or the input or may start a line end.
// memchr runs at the speed of the machine's widest loads; LF, the common line end, is found
// first, and CR and Ctrl-Z are looked for only before it, so each byte is scanned at most three
// times and a line of an LF file costs three short scans.
const char* FindSpecialByte(const char* begin, const char* end) {
  const char* found = FindByte(begin, end, kLineFeed);
  found = FindByte(begin, found, kCarriageReturn);
  return FindByte(begin, found, kEndOfText);
}

}  // namespace

TextStream::TextStream(StreamEnd end, std::size_t block_size)
    : end_(end), block_size_(block_size) {}

TextStream::~TextStream() {
  if (end_ == StreamEnd::kFile && state_ == State::kReading) platform::CloseFileHandle(handle_);
}

void TextStream::EnsureBuffer() {
  // The buffer comes before the first handle, so that running out of memory leaves no handle
  // behind, a stream never used costs no memory, and closing it cannot run out of memory.
  if (!buffer_) buffer_.reset(new char[block_size_]);
}

void TextStream::OpenForReading(const std::string& path, const platform::FileIdentity* expected) {
  EnsureBuffer();
  platform::FileHandle handle = platform::kNoHandle;
  ThrowIfFailed(platform::OpenFileToRead(path, expected, &handle));
  Adopt(handle, State::kReading);
}

void TextStream::AttachForWriting(platform::FileHandle handle) {
  EnsureBuffer();
  Adopt(handle, State::kWriting);
  flush_per_line_ = platform::TypeOfHandle(handle) == platform::HandleType::kCharacter;
}

void TextStream::OpenStandardStream() {
  EnsureBuffer();
  bool input = end_ == StreamEnd::kStandardInput;
  int failure = input ? kErrorNotOpenForInput : kErrorNotOpenForOutput;
  platform::FileHandle handle = platform::kNoHandle;
  auto stream = input ? platform::StandardStream::kInput : platform::StandardStream::kOutput;
  if (platform::GetStandardHandle(stream, &handle) != 0) throw EInOutError(failure);
  platform::HandleType type = platform::HandleType::kPipe;
  if (!input) type = platform::TypeOfHandle(handle);
  if (type == platform::HandleType::kUnknown) throw EInOutError(failure);
  Adopt(handle, input ? State::kReading : State::kWriting);
  flush_per_line_ = type == platform::HandleType::kCharacter;
}

void TextStream::Adopt(platform::FileHandle handle, State state) {
  handle_ = handle;
  state_ = state;
  position_ = 0;
  fill_ = 0;
  input_ended_ = false;
  pending_cr_ = false;
  flush_per_line_ = false;
}

bool TextStream::FillBuffer() {
  if (input_ended_) return false;
  std::size_t count = 0;
  ThrowIfFailed(platform::ReadBytes(handle_, buffer_.get(), block_size_, &count));
  position_ = 0;
  fill_ = count;
  input_ended_ = count == 0;
  return !input_ended_;
}

bool TextStream::AtEnd() {
  if (state_ != State::kReading) {
    if (end_ != StreamEnd::kStandardInput) throw EInOutError(kErrorNotOpenForInput);
    OpenStandardStream();
  }
  if (position_ == fill_ && !FillBuffer()) return true;
  if (buffer_[position_] != kEndOfText) return false;
  input_ended_ = true;
  position_ = fill_;
  return true;
}

LinePiece TextStream::ReadLinePiece() {
  if (AtEnd()) {
    pending_cr_ = false;
    return {{}, true};
  }
  const char* data = buffer_.get();
  if (pending_cr_) {
    // The CR that ended the last block is a line end when this block starts with LF, and is
    // dropped otherwise.
    pending_cr_ = false;
    if (data[position_] == kLineFeed) {
      ++position_;
      return {{}, true};
    }
  }
  const char* begin = data + position_;
  const char* end = data + fill_;
  const char* special = FindSpecialByte(begin, end);
  std::string_view bytes(begin, static_cast<std::size_t>(special - begin));
  position_ = static_cast<std::size_t>(special - data);
  if (special == end) return {bytes, false};
  if (*special == kEndOfText) return {bytes, true};  // AtEnd ends the input at the next call.
  ++position_;
  if (*special == kLineFeed) return {bytes, true};
  // A CR: a line end when LF follows, else dropped. The next block decides after its last byte.
  if (position_ == fill_) {
    pending_cr_ = true;
  } else if (data[position_] == kLineFeed) {
    ++position_;
    return {bytes, true};
  }
  return {bytes, false};
}

std::string TextStream::ReadTextLine() {
  std::string line;
  for (;;) {
    LinePiece piece = ReadLinePiece();
    line.append(piece.bytes);
    if (piece.line_ends) return line;
  }
}

void TextStream::SkipTextLine() {
  while (!ReadLinePiece().line_ends) {
  }
}

void TextStream::WriteTextLine(std::string_view line) {
  WriteText(line);
  WriteLineEnd();
}

void TextStream::WriteText(std::string_view bytes) {
  if (state_ != State::kWriting) {
    if (end_ != StreamEnd::kStandardOutput) throw EInOutError(kErrorNotOpenForOutput);
    OpenStandardStream();
  }
  while (!bytes.empty()) {
    std::size_t count = std::min(block_size_ - fill_, bytes.size());
    std::memcpy(buffer_.get() + fill_, bytes.data(), count);
    fill_ += count;
    bytes.remove_prefix(count);
    if (fill_ == block_size_) FlushPending();
  }
}

void TextStream::WriteLineEnd() {
  WriteText(kLineEnd);
  if (flush_per_line_) FlushPending();
}

void TextStream::FlushPending() {
  std::size_t count = fill_;
  fill_ = 0;  // A failed write drops the pending bytes.
  if (count > 0) ThrowIfFailed(platform::WriteBytes(handle_, buffer_.get(), count));
}

void TextStream::CloseStream() {
  if (end_ == StreamEnd::kStandardInput) {
    state_ = State::kClosed;
    return;
  }
  if (state_ == State::kClosed) throw EInOutError(kErrorNotOpen);
  if (state_ == State::kWriting) FlushPending();  // On failure the handle stays held.
  if (end_ == StreamEnd::kStandardOutput) return;
  bool owned = state_ == State::kReading;  // A writing file stream only borrows its handle.
  state_ = State::kClosed;
  if (owned) ThrowIfFailed(platform::CloseFileHandle(handle_));
}

TextStream& StandardInput() {
  static TextStream stream(StreamEnd::kStandardInput);
  return stream;
}

TextStream& StandardOutput() {
  static TextStream stream(StreamEnd::kStandardOutput);
  return stream;
}

void CloseStandardStreams() {
  for (TextStream* stream : {&StandardInput(), &StandardOutput()}) {
    try {
      stream->CloseStream();
    } catch (const Failure&) {
    }
  }
}

}  // namespace firstline
