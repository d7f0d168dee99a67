#include "line_reader.h"

#include <cstring>

namespace firstline {
namespace {

constexpr char kLineFeed = '\n';
constexpr char kCarriageReturn = '\r';
constexpr char kEndOfText = '\x1A';  // Ctrl-Z: the input ends here.

// Finds the first `byte` in [begin, end), or returns `end`.
const char* FindByte(const char* begin, const char* end, char byte) {
  const void* found = std::memchr(begin, byte, static_cast<std::size_t>(end - begin));
  return found != nullptr ? static_cast<const char*>(found) : end;
}

// Finds the first byte in [begin, end) that ends a line or the input or may start a line end.
// LF, the common line end, is found first, and CR and Ctrl-Z are looked for only before it.
const char* FindSpecialByte(const char* begin, const char* end) {
  const char* found = FindByte(begin, end, kLineFeed);
  found = FindByte(begin, found, kCarriageReturn);
  return FindByte(begin, found, kEndOfText);
}

}  // namespace

LineReader::LineReader(platform::FileHandle handle, std::size_t block_size)
    : handle_(handle), block_size_(block_size), buffer_(new char[block_size]) {}

bool LineReader::FillBuffer() {
  if (ended_) return false;
  std::size_t count = 0;
  error_ = platform::ReadBytes(handle_, buffer_.get(), block_size_, &count);
  position_ = 0;
  fill_ = error_ == 0 ? count : 0;
  ended_ = fill_ == 0;  // A failed read ends the input as well.
  return !ended_;
}

bool LineReader::AtEnd() {
  if (position_ == fill_ && !FillBuffer()) return true;
  if (buffer_[position_] != kEndOfText) return false;
  ended_ = true;
  position_ = fill_;
  return true;
}

LinePiece LineReader::ReadPiece() {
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

std::string_view LineReader::TakeBuffered() {
  std::string_view rest;
  if (!ended_) rest = std::string_view(buffer_.get() + position_, fill_ - position_);
  position_ = fill_;
  ended_ = true;
  return rest;
}

std::string LineReader::ReadLine() {
  std::string line;
  for (;;) {
    LinePiece piece = ReadPiece();
    line.append(piece.bytes);
    if (piece.line_ends) return line;
  }
}

}  // namespace firstline
