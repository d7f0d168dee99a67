/*
 * Works out expected text lines from a whole buffer and keeps test files in memory, so that a
 * fuzzer can compare a stream's results with both. Failed checks and failed system calls alike end
 * in Require, which aborts, so callers get no error to handle. MemoryFile reads and writes at
 * explicit offsets, apart from the shared file offset that users of its descriptor move.
 */
#include "fuzz_support.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace firstline::fuzz {
namespace {

constexpr char kEndOfText = '\x1A';

}  // namespace

std::vector<std::string> ReferenceLines(std::string_view bytes) {
  // Without a Ctrl-Z, find returns npos and substr keeps all the bytes.
  bytes = bytes.substr(0, bytes.find(kEndOfText));
  std::vector<std::string> lines;
  std::string line;
  bool line_begun = false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    line_begun = true;
    // Only a CR right before an LF pairs with it: "a CR CR LF" drops the first CR, then ends the
    // line "a" at the pair.
    bool cr_lf = bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n';
    if (bytes[i] == '\n' || cr_lf) {
      i += cr_lf ? 1 : 0;
      lines.push_back(std::move(line));
      line.clear();
      line_begun = false;
    } else if (bytes[i] != '\r') {
      line.push_back(bytes[i]);
    }
  }
  // An input ending in LF adds no empty line here, since the LF reset line_begun.
  if (line_begun) lines.push_back(std::move(line));
  return lines;
}

std::string JoinWithLineEnds(const std::vector<std::string>& lines, std::string_view line_end) {
  std::string joined;
  for (const std::string& line : lines) joined.append(line).append(line_end);
  return joined;
}

void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

int StringSink::Write(std::string_view bytes) {
  Require(!bytes.empty(), "an empty write");
  output_.append(bytes);
  return 0;
}

MemoryFile::MemoryFile(const char* name) : fd_(memfd_create(name, MFD_CLOEXEC)) {
  Require(fd_ >= 0, "memfd_create failed");
}

MemoryFile::~MemoryFile() { close(fd_); }

void MemoryFile::Replace(std::string_view bytes) {
  Require(ftruncate(fd_, 0) == 0, "emptying a memory file failed");
  off_t offset = 0;
  while (!bytes.empty()) {
    // pwrite may take only part of the bytes, so the loop goes on from where it stopped.
    ssize_t done = pwrite(fd_, bytes.data(), bytes.size(), offset);
    Require(done > 0, "writing a memory file failed");
    bytes.remove_prefix(static_cast<std::size_t>(done));
    offset += done;
  }
  // Neither ftruncate nor pwrite moves the file offset, so an earlier writer's position would
  // remain without this.
  Require(lseek(fd_, 0, SEEK_SET) == 0, "rewinding a memory file failed");
}

std::string MemoryFile::Contents() const {
  std::string contents;
  char block[4096];
  for (off_t offset = 0;;) {
    ssize_t done = pread(fd_, block, sizeof block, offset);
    Require(done >= 0, "reading a memory file failed");
    if (done == 0) return contents;
    contents.append(block, static_cast<std::size_t>(done));
    offset += done;
  }
}

// The path names this process's descriptor, so it holds only while the object lives.
std::string MemoryFile::Path() const { return "/proc/self/fd/" + std::to_string(fd_); }

}  // namespace firstline::fuzz
