// Writing text by lines: every line ends with the line end the writer was made with, and bytes
// go out in blocks. Bytes are never transcoded or examined.
#ifndef FIRSTLINE_LINE_WRITER_H_
#define FIRSTLINE_LINE_WRITER_H_

#include <cstddef>
#include <memory>
#include <string_view>

#include "line_end.h"
#include "platform.h"

namespace firstline {

/// Whether a writer writes out its pending bytes at the end of every line (for a console).
enum class LineFlush { kPerLine, kWhenFull };

/// Writes lines to a handle it does not own, through a buffer of one block. A failed write drops
/// the pending bytes and is kept as the writer's error; later writes are dropped as well.
class LineWriter {
 public:
  /// A writer to `handle` that ends lines with `line_end`, writes out blocks of `block_size`
  /// bytes and, with LineFlush::kPerLine, every line at its end.
  LineWriter(platform::FileHandle handle, std::size_t block_size, LineEnd line_end,
             LineFlush flush);

  /// Writes bytes of a line; the line goes on until EndLine.
  void Write(std::string_view bytes);
  /// Writes the line end.
  void EndLine();
  /// Writes `line` followed by the line end.
  void WriteLine(std::string_view line);
  /// Writes out the pending bytes; returns the writer's error, or 0.
  int Flush();

  /// The error code of the write that failed, or 0.
  int error() const { return error_; }

 private:
  void WriteOut(const char* data, std::size_t size);

  platform::FileHandle handle_;
  std::size_t block_size_;
  std::string_view line_end_;
  LineFlush flush_;
  std::unique_ptr<char[]> buffer_;
  std::size_t pending_ = 0;
  int error_ = 0;
};

}  // namespace firstline

#endif  // FIRSTLINE_LINE_WRITER_H_
