#include "line_writer.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace firstline {

LineWriter::LineWriter(platform::FileHandle handle, std::size_t block_size, LineEnd line_end,
                       LineFlush flush)
    : handle_(handle),
      block_size_(block_size),
      line_end_(LineEndBytes(line_end)),
      flush_(flush),
      buffer_(new char[block_size]) {}

// The lines go out whatever a request to stop: the run that noted one ends once they are out.
void LineWriter::WriteOut(const char* data, std::size_t size) {
  if (error_ == 0 && size > 0) {
    error_ = platform::WriteBytes(handle_, data, size, platform::Stoppable::kNo);
  }
}

void LineWriter::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    // Whole blocks go out straight from the caller's bytes when nothing is pending.
    if (pending_ == 0 && bytes.size() >= block_size_) {
      std::size_t whole = bytes.size() - bytes.size() % block_size_;
      WriteOut(bytes.data(), whole);
      bytes.remove_prefix(whole);
      continue;
    }
    std::size_t count = std::min(block_size_ - pending_, bytes.size());
    std::memcpy(buffer_.get() + pending_, bytes.data(), count);
    pending_ += count;
    bytes.remove_prefix(count);
    if (pending_ == block_size_) Flush();
  }
}

void LineWriter::EndLine() {
  Write(line_end_);
  if (flush_ == LineFlush::kPerLine) Flush();
}

void LineWriter::WriteLine(std::string_view line) {
  Write(line);
  EndLine();
}

int LineWriter::Flush() {
  std::size_t count = std::exchange(pending_, 0);  // A failed write drops the pending bytes.
  WriteOut(buffer_.get(), count);
  return error_;
}

}  // namespace firstline
