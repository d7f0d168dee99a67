// Reading text by lines, through the text engine (text_engine.h), which holds the reading rules:
// a line is the run of bytes before the next line end, LF or CR LF (also when the two bytes
// arrive in different blocks); a CR not followed by LF is dropped and the line goes on; the input
// ends at the end of the data or at a Ctrl-Z byte, wherever it falls. Bytes are never
// transcoded. After lines, the rest of the text can be handed on whole to a sink.
#ifndef FIRSTLINE_LINE_READER_H_
#define FIRSTLINE_LINE_READER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "line_end.h"
#include "platform.h"
#include "text_engine.h"

namespace firstline {

/// A stretch of the current line that ReadPiece delivers.
struct LinePiece {
  /// Bytes of the line; valid until the next call on the reader.
  std::string_view bytes;
  /// True when the line ended after `bytes`: its line end was consumed or the input ended.
  bool line_ends = false;
};

/// Reads lines from a handle it does not own, in blocks that a TextEngine normalises, and then,
/// if asked, hands the rest of the text to a sink. A failed read is kept as the reader's error
/// and ends the input; the caller asks error() when it needs to tell.
class LineReader {
 public:
  /// A reader of `handle` that reads blocks of `block_size` bytes into a buffer of its own, and
  /// whose engine writes `line_end` after each line: the line end that CopyRest hands on.
  LineReader(platform::FileHandle handle, std::size_t block_size, LineEnd line_end);

  /// True when the input has ended before the next line; may read blocks to find out.
  bool AtEnd();
  /// Returns the next stretch of the current line, up to its line end or the end of the text
  /// normalised so far, so that a line of any length passes through bounded buffers.
  LinePiece ReadPiece();
  /// Returns the next line without its line end, and consumes the line end; at the end of the
  /// input, the empty string.
  std::string ReadLine();

  /// Hands the rest of the text to `sink`, each line ending with the reader's line end: the text
  /// normalised but not yet delivered, then that of every block up to the end of the input.
  /// Returns 0 or the code of the sink's first failed write, which stops the reading; a failed
  /// read stops it too, as error() tells. The reader delivers nothing more afterwards.
  int CopyRest(ByteSink& sink);

  /// Tells the reader that the input is the first `size` bytes of its file, the size it had when
  /// it was opened (0: not known): once that many are read, the input ends without a read that
  /// finds nothing more. Bytes the file gained since are not read; whoever replaces the file
  /// sees them in its size.
  void ExpectSize(std::uint64_t size) { expected_size_ = size; }

  /// The whole input as it was read, where it came in the one block read, which holds it still:
  /// a file of the size ExpectSize told, no larger than a block, read to its end. Empty
  /// otherwise. Valid until the reader reads again.
  std::string_view WholeInput() const {
    const bool whole = expected_size_ > 0 && read_ == expected_size_ && read_ == block_end_;
    return whole ? std::string_view(block_.get(), block_end_) : std::string_view();
  }

  /// The offset in the input of the first byte whose text is not delivered yet, once a whole line
  /// is read (ReadPiece told its end) and before CopyRest.
  std::uint64_t RestOffset() const { return read_ - (block_end_ - unfed_); }

  /// True when the rest of the input, from RestOffset() on, is the rest of the text as it is
  /// (TextEngine::PassesUnchanged) and ends with a line end, so that whoever copies the rest may
  /// copy the input's own bytes. Reads ahead through a buffer of its own and leaves the reading
  /// where it stood, so that CopyRest hands on the same text either way. A failed read, or a
  /// request to stop (kInterrupted), answers false and is kept as error(). Only once a whole line
  /// is read, before CopyRest.
  bool RestPassesUnchanged();

  /// The error code of the read that failed, or 0.
  int error() const { return error_; }

 private:
  /// Keeps the engine's output in the reader's text, for the lines to be taken from.
  class TextSink : public ByteSink {
   public:
    explicit TextSink(std::string& text) : text_(text) {}
    int Write(std::string_view bytes) override;

   private:
    std::string& text_;
  };

  /// How much of the block's bytes one call of FeedMore gives the engine.
  enum class Portion { kLine, kBlock };

  /// Feeds the engine, which writes to `sink`, the block's bytes not yet fed: up to the next LF
  /// for Portion::kLine, all of them for Portion::kBlock. Reads the next block first when none
  /// are left; at the end of the input, finishes the engine. Returns 0 or the code of the sink's
  /// failed write.
  int FeedMore(Portion portion, ByteSink& sink);
  /// Replaces the delivered text with the text of the next bytes, feeding the engine until some
  /// comes or the input ends; false when none came.
  bool Fill();

  platform::FileHandle handle_;
  std::size_t block_size_;
  std::unique_ptr<char[]> block_;
  std::uint64_t expected_size_ = 0;  // The most bytes read, where the input's size is known.
  std::uint64_t read_ = 0;           // The bytes read so far.
  std::size_t unfed_ = 0;      // The first byte of the block that the engine has not been fed.
  std::size_t block_end_ = 0;  // The end of the bytes read into the block.
  TextEngine engine_;
  LineEnd line_end_;           // The engine's line end.
  std::size_t line_end_size_;  // Its bytes.
  std::string text_;           // The engine's output, delivered up to position_.
  std::size_t position_ = 0;
  TextSink text_sink_{text_};
  bool input_ended_ = false;  // The engine has taken all its input: no more reads are made.
  int error_ = 0;
};

}  // namespace firstline

#endif  // FIRSTLINE_LINE_READER_H_
