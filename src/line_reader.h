// Reading text by lines. A line is the run of bytes before the next line end, LF or CR LF (also
// when the two bytes arrive in different blocks); a CR not followed by LF is dropped and the
// line goes on; the input ends at the end of the data or at a Ctrl-Z byte, wherever it falls.
// Bytes are never transcoded.
#ifndef FIRSTLINE_LINE_READER_H_
#define FIRSTLINE_LINE_READER_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform.h"

namespace firstline {

/// A stretch of the current line that ReadPiece delivers.
struct LinePiece {
  /// Bytes of the line; valid until the next call on the reader.
  std::string_view bytes;
  /// True when the line ended after `bytes`: its line end was consumed or the input ended.
  bool line_ends = false;
};

/// Reads lines from a handle it does not own, in blocks. A failed read is kept as the reader's
/// error and ends the input; the caller asks error() when it needs to tell.
class LineReader {
 public:
  /// A reader of `handle` that reads blocks of `block_size` bytes into a buffer of its own.
  LineReader(platform::FileHandle handle, std::size_t block_size);

  /// True when the input has ended before the next byte; may read a block to find out.
  bool AtEnd();
  /// Returns the next stretch of the current line, up to its line end or the end of the
  /// buffered bytes, so that a line of any length passes through the bounded buffer.
  LinePiece ReadPiece();
  /// Returns the next line without its line end, and consumes the line end; at the end of the
  /// input, the empty string.
  std::string ReadLine();

  /// Hands over the bytes read but not yet delivered, so that the input can be read on without
  /// lines; empty when the input has ended. The reader delivers nothing more afterwards.
  std::string_view TakeBuffered();

  /// The error code of the read that failed, or 0.
  int error() const { return error_; }

 private:
  bool FillBuffer();

  platform::FileHandle handle_;
  std::size_t block_size_;
  std::unique_ptr<char[]> buffer_;
  std::size_t position_ = 0;  // The next byte to deliver.
  std::size_t fill_ = 0;      // The end of the bytes read.
  bool ended_ = false;        // The input has ended: no more reads are made.
  bool pending_cr_ = false;   // A CR ended the last block; the next byte decides what it is.
  int error_ = 0;
};

}  // namespace firstline

#endif  // FIRSTLINE_LINE_READER_H_
