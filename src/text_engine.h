// The text engine: the one place that holds firstline's reading rules for text (a line ends at
// LF or CR LF, any other CR is dropped, the input ends at a Ctrl-Z byte). It normalises the text
// of a file block by block, without splitting it into lines, and writes every line with one
// chosen line end; the line reader (line_reader.h) reads lines through it.
#ifndef FIRSTLINE_TEXT_ENGINE_H_
#define FIRSTLINE_TEXT_ENGINE_H_

#include <cstddef>
#include <memory>
#include <string_view>

#include "line_end.h"

namespace firstline {

/// Where a TextEngine's output goes.
class ByteSink {
 public:
  virtual ~ByteSink() = default;

  /// Takes the next bytes of the output, never empty and valid only during the call; returns 0
  /// or an error code (Windows code space).
  virtual int Write(std::string_view bytes) = 0;
};

/// Normalises text block by block: the output holds every byte of the input up to its first
/// Ctrl-Z (0x1A) but CR, with the chosen line end for each LF; a line that the input leaves
/// without a line end gets one at the end. That is the reading of text (a line ends at LF or
/// CR LF, also when CR and LF come in different blocks; any other CR is dropped; NUL, high bytes
/// and a byte order mark are bytes of their line) and its writing, in one pass. So the output
/// holds no CR or LF but those of its line ends, and a line end is never split between two
/// writes. The engine starts at the start of a line. Short stretches of output are gathered in a
/// staging buffer of its own, so that the sink gets few, large writes.
class TextEngine {
 public:
  /// The size of the staging buffer; its bytes are written out when it is nearly full.
  static constexpr std::size_t kStagingSize = std::size_t{64} * 1024;
  /// A run of at least this many bytes that the engine passes on unchanged goes to the sink
  /// straight from the block, in one write, after the staged bytes before it.
  static constexpr std::size_t kDirectRunSize = 1024;

  /// Creates an engine that writes `line_end` after each line; allocates the staging buffer.
  explicit TextEngine(LineEnd line_end);
  ~TextEngine();
  TextEngine(const TextEngine&) = delete;
  TextEngine& operator=(const TextEngine&) = delete;

  /// Takes the next block of input and writes its normalised text to `sink`, which must be the
  /// same at every call; some of it may stay staged until a later call. After a Ctrl-Z, ended()
  /// is true and later blocks are ignored. Returns 0, or the code of the sink's first failed
  /// write, which every later call returns again without writing anything.
  int Feed(std::string_view block, ByteSink& sink);

  /// Ends the input: a line left without a line end gets one, and every staged byte is written
  /// to `sink`. Returns 0 or the code of a failed write, as Feed does.
  int Finish(ByteSink& sink);

  /// Writes every staged byte to `sink`, so that the output of the blocks fed so far is all out.
  /// Returns 0 or the code of a failed write, as Feed does.
  int Flush(ByteSink& sink);

  /// True once the input has ended, at a Ctrl-Z or by Finish.
  bool ended() const { return ended_; }

  /// True when `bytes`, wherever they fall in the input but at its end, come out of an engine with
  /// the line end `line_end` as they are: with the LF line end, bytes without CR or Ctrl-Z (the
  /// input's last line gets a line end where it has none). A text whose lines all end in CR LF
  /// passes through the CR LF line end unchanged too, but that is not looked for: with it, the
  /// answer is false.
  static bool PassesUnchanged(std::string_view bytes, LineEnd line_end);

 private:
  /// The input still to normalise and the sink its output goes to.
  struct Cursor;

  /// Normalises the input from the cursor up to `end` by `Rule`, staging short runs and passing
  /// long ones on.
  template <typename Rule>
  void Normalise(Cursor& cursor, const char* end);
  /// Normalises the input from the cursor up to `end` for the CR LF line end, by the rule that
  /// looks for LF alone where no CR is near.
  void NormaliseForCrLf(Cursor& cursor, const char* end);
  /// Passes on the unchanged run from the cursor up to `run_end`: staged when it is short,
  /// written straight from the block when it is long.
  void PassRun(Cursor& cursor, const char* run_end);
  /// Stages the line end, first writing out the staged bytes if there is no room for it.
  void PutLineEnd(ByteSink& sink);
  /// Writes the staged bytes to `sink` and empties the staging buffer.
  void WriteStaged(ByteSink& sink);
  /// Writes `bytes` to `sink` unless a write has failed already, keeping the first failure.
  void WriteDirect(std::string_view bytes, ByteSink& sink);

  LineEnd line_end_;
  std::unique_ptr<char[]> staging_;
  std::size_t staged_ = 0;  // The bytes at the start of staging_ that wait for the sink.
  bool line_open_ = false;  // Bytes of a line have come since the last line end.
  bool ended_ = false;      // A Ctrl-Z came, or Finish: no more input is taken.
  int failure_ = 0;         // The code of the first failed write.
};

}  // namespace firstline

#endif  // FIRSTLINE_TEXT_ENGINE_H_
