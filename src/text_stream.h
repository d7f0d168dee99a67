// Buffered text line streams over a file, standard input or standard output. Reading splits
// the bytes into lines at LF or CR LF, drops any other CR and ends at a Ctrl-Z byte; writing
// ends every line with CR LF. Bytes are never transcoded.
#ifndef FIRSTLINE_TEXT_STREAM_H_
#define FIRSTLINE_TEXT_STREAM_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform.h"

namespace firstline {

/// The stream's own error code for closing a stream that is not open.
inline constexpr int kErrorNotOpen = 103;
/// The stream's own error code for reading a stream that is not open for input.
inline constexpr int kErrorNotOpenForInput = 104;
/// The stream's own error code for writing a stream that is not open for output.
inline constexpr int kErrorNotOpenForOutput = 105;

/// The size of the blocks in which the standard streams are read and written.
inline constexpr std::size_t kStandardBlockSize = 128;

/// What a stream reads from or writes to.
enum class StreamEnd { kFile, kStandardInput, kStandardOutput };

/// A stretch of the current line that ReadLinePiece delivers.
struct LinePiece {
  /// Bytes of the line; valid until the next call on the stream.
  std::string_view bytes;
  /// True when the line ended after `bytes`: its line end was consumed or the input ended.
  bool line_ends = false;
};

/// A buffered line stream. Every operation either succeeds or raises EInOutError.
class TextStream {
 public:
  /// Creates a closed stream over `end` that moves bytes in blocks of `block_size`; its buffer
  /// comes with the first opening. The standard streams open themselves at their first use.
  explicit TextStream(StreamEnd end, std::size_t block_size = kStandardBlockSize);
  /// Releases the handle of a file stream still open for reading, without reporting a failure.
  ~TextStream();
  TextStream(const TextStream&) = delete;
  TextStream& operator=(const TextStream&) = delete;

  /// Opens the existing file at `path` for reading; when `expected` is given, only if it is
  /// still that file.
  void OpenForReading(const std::string& path, const platform::FileIdentity* expected = nullptr);
  /// Opens the stream for writing to `handle`, which stays owned by the caller: CloseStream
  /// writes out the pending bytes and lets go of the handle without releasing it.
  void AttachForWriting(platform::FileHandle handle);
  /// True when the stream is open for reading or writing.
  bool IsOpen() const { return state_ != State::kClosed; }

  /// True when the input has ended before the next byte; may read a block to find out.
  bool AtEnd();
  /// Returns the next line without its line end, and consumes the line end. At the end of the
  /// input it returns the empty string.
  std::string ReadTextLine();
  /// Returns the next stretch of the current line, up to its line end or the end of the
  /// buffered bytes, so that a line of any length can pass through a bounded buffer.
  LinePiece ReadLinePiece();
  /// Consumes the rest of the current line without keeping it.
  void SkipTextLine();

  /// Writes `line` followed by CR LF.
  void WriteTextLine(std::string_view line);
  /// Writes bytes of a line; the line goes on until WriteLineEnd.
  void WriteText(std::string_view bytes);
  /// Writes CR LF, and on a character device writes out the pending bytes.
  void WriteLineEnd();

  /// Writes out pending bytes and releases the handle (standard output keeps its handle).
  void CloseStream();

 private:
  enum class State { kClosed, kReading, kWriting };

  void EnsureBuffer();
  void OpenStandardStream();
  void Adopt(platform::FileHandle handle, State state);
  bool FillBuffer();
  void FlushPending();

  StreamEnd end_;
  State state_ = State::kClosed;
  platform::FileHandle handle_ = platform::kNoHandle;
  std::size_t block_size_;
  std::unique_ptr<char[]> buffer_;
  std::size_t position_ = 0;  // Reading: the next byte to deliver.
  std::size_t fill_ = 0;      // Reading: the end of the bytes read; writing: the pending bytes.
  bool input_ended_ = false;  // The input has ended: no more reads are made.
  bool pending_cr_ = false;   // A CR ended the last block; the next byte decides what it is.
  bool flush_per_line_ = false;
};

/// The process's standard input, opened at its first read.
TextStream& StandardInput();

/// The process's standard output, opened at its first write.
TextStream& StandardOutput();

/// Closes standard input and then standard output, writing out its pending bytes; failures at
/// this point are not reported.
void CloseStandardStreams();

}  // namespace firstline

#endif  // FIRSTLINE_TEXT_STREAM_H_
