// Fuzzes the line reader of the text streams: arbitrary bytes, read from a file in blocks of an
// arbitrary size, must give the lines of the reference model, none of them holding a line end
// or Ctrl-Z, and writing those lines and reading them back must give them again.
//
// Input: the file's bytes, then (taken from the end) the block size, 1 to 300.
#include <fcntl.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "line_reader.h"
#include "line_writer.h"

namespace firstline::fuzz {
namespace {

// Block sizes up to this put a line end, a CR LF pair or a Ctrl-Z at every place of a block.
constexpr std::size_t kMaxBlockSize = 300;

// Reads the whole file at `path` as lines, the way the run reads its target.
std::vector<std::string> ReadLines(const std::string& path, std::size_t block_size) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  Require(fd >= 0, "the input cannot be opened");
  LineReader reader(fd, block_size);
  std::vector<std::string> lines;
  while (!reader.AtEnd()) lines.push_back(reader.ReadLine());
  Require(reader.error() == 0, "reading failed");
  close(fd);
  return lines;
}

// Writes `lines` into `file` through a file stream of `block_size`.
void WriteLines(const std::vector<std::string>& lines, const MemoryFile& file,
                std::size_t block_size) {
  LineWriter writer(file.Descriptor(), block_size, "\r\n", LineFlush::kWhenFull);
  for (const std::string& line : lines) writer.WriteLine(line);
  Require(writer.Flush() == 0, "writing failed");
}

bool HoldsLineEndOrEnd(const std::string& line) {
  return line.find_first_of(std::string_view("\r\n\x1A", 3)) != std::string::npos;
}

void CheckLines(std::string_view bytes, std::size_t block_size) {
  static MemoryFile input("line_reader_input");
  static MemoryFile output("line_reader_output");
  input.Replace(bytes);
  std::vector<std::string> lines = ReadLines(input.Path(), block_size);
  Require(lines == ReferenceLines(bytes), "the lines read differ from the reference model");
  for (const std::string& line : lines) {
    Require(!HoldsLineEndOrEnd(line), "a line holds CR, LF or Ctrl-Z");
  }
  output.Clear();
  WriteLines(lines, output, block_size);
  Require(output.Contents() == JoinWithLineEnds(lines, "\r\n"),
          "the lines were not written with CR LF");
  Require(ReadLines(output.Path(), block_size) == lines, "the lines written read back otherwise");
}

}  // namespace
}  // namespace firstline::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  auto block_size = provider.ConsumeIntegralInRange<std::size_t>(1, firstline::fuzz::kMaxBlockSize);
  firstline::fuzz::CheckLines(provider.ConsumeRemainingBytesAsString(), block_size);
  return 0;
}
