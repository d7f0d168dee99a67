#include "line_reader.h"

#include "error_codes.h"
#include "stop_requests.h"

namespace firstline {

int LineReader::TextSink::Write(std::string_view bytes) {
  text_.append(bytes);
  return kSuccess;
}

LineReader::LineReader(platform::FileHandle handle, std::size_t block_size, LineEnd line_end)
    : handle_(handle),
      block_size_(block_size),
      block_(new char[block_size]),
      engine_(line_end),
      line_end_(line_end),
      line_end_size_(LineEndBytes(line_end).size()) {
  text_.reserve(block_size);
}

int LineReader::FeedMore(Portion portion, ByteSink& sink) {
  if (unfed_ == block_end_) {
    std::size_t count = 0;
    std::size_t wanted = block_size_;
    if (expected_size_ > 0 && expected_size_ - read_ < wanted) {
      wanted = static_cast<std::size_t>(expected_size_ - read_);
    }
    if (wanted > 0) {
      error_ = platform::ReadBytes(handle_, block_.get(), wanted, &count);
      read_ += count;
    }
    if (error_ != kSuccess) {
      input_ended_ = true;  // A failed read ends the input; nothing more goes to the sink.
      return kSuccess;
    }
    if (count == 0) {
      input_ended_ = true;
      return engine_.Finish(sink);
    }
    unfed_ = 0;
    block_end_ = count;
  }
  std::string_view bytes(block_.get() + unfed_, block_end_ - unfed_);
  // Lines are fed one at a time, so that the bytes after a line are normalised only when they
  // are asked for, perhaps straight into the sink of CopyRest. The engine takes a cut anywhere.
  std::size_t line_feed = portion == Portion::kLine ? bytes.find('\n') : std::string_view::npos;
  if (line_feed != std::string_view::npos) bytes = bytes.substr(0, line_feed + 1);
  unfed_ += bytes.size();
  int written = engine_.Feed(bytes, sink);
  if (engine_.ended()) {
    input_ended_ = true;  // A Ctrl-Z ends the input.
    if (written == kSuccess) written = engine_.Finish(sink);
  }
  return written;
}

bool LineReader::Fill() {
  text_.clear();
  position_ = 0;
  // The text sink never fails, so neither does the engine that writes to it.
  while (text_.empty() && !input_ended_) {
    FeedMore(Portion::kLine, text_sink_);
    engine_.Flush(text_sink_);
  }
  return !text_.empty();
}

bool LineReader::AtEnd() { return position_ == text_.size() && !Fill(); }

LinePiece LineReader::ReadPiece() {
  if (AtEnd()) return {{}, true};
  std::string_view rest = std::string_view(text_).substr(position_);
  // The engine's output holds LF only at the end of its line ends, and CR only in them.
  std::size_t line_feed = rest.find('\n');
  if (line_feed == std::string_view::npos) {
    position_ = text_.size();
    return {rest, false};
  }
  position_ += line_feed + 1;
  return {rest.substr(0, line_feed + 1 - line_end_size_), true};
}

std::string LineReader::ReadLine() {
  std::string line;
  for (;;) {
    LinePiece piece = ReadPiece();
    line.append(piece.bytes);
    if (piece.line_ends) return line;
  }
}

bool LineReader::RestPassesUnchanged() {
  // A Ctrl-Z ended the input in the line read: the engine drops the rest.
  if (input_ended_) return false;
  std::string_view unfed(block_.get() + unfed_, block_end_ - unfed_);
  bool unchanged = TextEngine::PassesUnchanged(unfed, line_end_);
  char last = block_[block_end_ - 1];
  std::unique_ptr<char[]> ahead;
  std::uint64_t at = read_;
  while (unchanged && (expected_size_ == 0 || at < expected_size_)) {
    // A request to stop ends the reading ahead as a failed read would.
    if (StopRequested()) {
      error_ = kInterrupted;
      break;
    }
    std::size_t wanted = block_size_;
    if (expected_size_ > 0 && expected_size_ - at < wanted) {
      wanted = static_cast<std::size_t>(expected_size_ - at);
    }
    if (!ahead) ahead.reset(new char[block_size_]);
    std::size_t count = 0;
    error_ = platform::ReadBytes(handle_, ahead.get(), wanted, &count);
    if (error_ != kSuccess || count == 0) break;
    at += count;
    unchanged = TextEngine::PassesUnchanged(std::string_view(ahead.get(), count), line_end_);
    last = ahead[count - 1];
  }
  // The input ended with a line end; a file cut meanwhile shows in its size to whoever replaces it.
  unchanged = unchanged && error_ == kSuccess && last == '\n';
  if (at != read_ && error_ == kSuccess) error_ = platform::SeekTo(handle_, read_);
  return unchanged && error_ == kSuccess;
}

int LineReader::CopyRest(ByteSink& sink) {
  std::string_view rest = std::string_view(text_).substr(position_);
  position_ = text_.size();
  int written = rest.empty() ? kSuccess : sink.Write(rest);
  while (written == kSuccess && !input_ended_) written = FeedMore(Portion::kBlock, sink);
  return written;
}

}  // namespace firstline
