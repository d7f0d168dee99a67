// Throughput of the line loops that a rewrite runs: a LineReader reading a file line by line in
// pieces and writing every line with CR LF, beside the practical limit of the same work done
// with memchr and memcpy over a buffer in memory, and beside moving the file's blocks unchanged.
// The input and output files live in /dev/shm (memory), so that no disk time enters the figures.
// Run build/release/bench/line_loop_benchmark.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "line_reader.h"
#include "line_writer.h"
#include "platform.h"

namespace firstline {
namespace {

// The size of each input, large enough that the blocks stream through the caches.
constexpr std::size_t kInputSize = 64 * 1024 * 1024;

// The shape of an input.
enum class Shape { kLf, kCrLf, kLongLine };

// Bytes of a Perl-like script of kInputSize bytes in `shape`. A long line is one line that
// fills the whole input.
std::string MakeInput(Shape shape) {
  if (shape == Shape::kLongLine) return std::string(kInputSize - 1, 'x') + "\n";
  const char* lines[] = {"    my $value = compute($input, 42);  # a comment",
                         "    print \"$value\\n\";",
                         "",
                         "sub compute {",
                         "    return $_[0] * $_[1];",
                         "}"};
  std::string_view line_end = shape == Shape::kCrLf ? "\r\n" : "\n";
  std::string input = "#!/usr/local/bin/perl";
  input += line_end;
  for (std::size_t i = 0; input.size() < kInputSize; ++i) {
    input += lines[i % std::size(lines)];
    input += line_end;
  }
  input.resize(kInputSize);
  return input;
}

// An input kept both in memory and as a file in /dev/shm, removed at the end of the process.
class Input {
 public:
  explicit Input(Shape shape) : bytes_(MakeInput(shape)) {
    path_ = "/dev/shm/firstline-line-loop-" + std::to_string(getpid()) + "-" +
            std::to_string(static_cast<int>(shape));
    std::FILE* file = std::fopen(path_.c_str(), "wb");
    if (file == nullptr || std::fwrite(bytes_.data(), 1, bytes_.size(), file) != bytes_.size() ||
        std::fclose(file) != 0) {
      std::perror(path_.c_str());
      std::exit(1);
    }
  }
  ~Input() { std::remove(path_.c_str()); }
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  /// The input's bytes in memory.
  const std::string& Bytes() const { return bytes_; }
  /// The path of the file that holds the same bytes.
  const std::string& Path() const { return path_; }

 private:
  std::string bytes_;
  std::string path_;
};

// The input of `shape`, made at its first use.
const Input& InputOf(Shape shape) {
  static Input lf(Shape::kLf), cr_lf(Shape::kCrLf), long_line(Shape::kLongLine);
  return shape == Shape::kLf ? lf : shape == Shape::kCrLf ? cr_lf : long_line;
}

// Copies the file at `path` line by line into `output_fd` as a rewrite does: pieces of each line
// through a LineReader, CR LF after each line through a LineWriter, both with `block_size`
// blocks.
void CopyLines(const std::string& path, int output_fd, std::size_t block_size) {
  int input_fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  LineReader source(input_fd, block_size);
  LineWriter output(output_fd, block_size, "\r\n", LineFlush::kWhenFull);
  while (!source.AtEnd()) {
    LinePiece piece;
    do {
      piece = source.ReadPiece();
      output.Write(piece.bytes);
    } while (!piece.line_ends);
    output.EndLine();
  }
  output.Flush();
  close(input_fd);
}

// An output file in /dev/shm beside the input (not /dev/null: a character device would make
// a console writer write out every line), emptied at each use and removed at the end of the
// process.
class Output {
 public:
  Output() : path_("/dev/shm/firstline-line-loop-" + std::to_string(getpid()) + "-out") {}
  ~Output() { std::remove(path_.c_str()); }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  /// Opens the file anew, empty, for writing; the caller closes the descriptor.
  int OpenEmpty() const {
    return open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  }

 private:
  std::string path_;
};

// The line loops: reading from /dev/shm, writing to /dev/shm.
void BM_LineCopy(benchmark::State& state, Shape shape) {
  const Input& input = InputOf(shape);
  auto block_size = static_cast<std::size_t>(state.range(0));
  Output output;
  for (auto _ : state) {
    int output_fd = output.OpenEmpty();
    CopyLines(input.Path(), output_fd, block_size);
    close(output_fd);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kInputSize));
}

// The practical limit: memchr finds each LF and memcpy moves the line and a CR LF into a block
// of `block_size` bytes, over the input in memory. The block is dropped when full, as a write to
// /dev/null would drop it.
void BM_MemchrMemcpy(benchmark::State& state, Shape shape) {
  const std::string& bytes = InputOf(shape).Bytes();
  auto block_size = static_cast<std::size_t>(state.range(0));
  std::unique_ptr<char[]> block(new char[block_size]);
  for (auto _ : state) {
    std::size_t fill = 0;
    auto put = [&](const char* data, std::size_t size) {
      while (size > 0) {
        std::size_t count = std::min(block_size - fill, size);
        std::memcpy(block.get() + fill, data, count);
        fill = fill + count == block_size ? 0 : fill + count;
        data += count;
        size -= count;
      }
    };
    const char* begin = bytes.data();
    const char* end = begin + bytes.size();
    while (begin < end) {
      auto* line_feed = static_cast<const char*>(std::memchr(begin, '\n', end - begin));
      const char* line_end = line_feed ? line_feed : end;
      if (line_end != begin && line_end[-1] == '\r') --line_end;  // CR LF in, CR LF out.
      put(begin, static_cast<std::size_t>(line_end - begin));
      put("\r\n", 2);
      begin = line_feed ? line_feed + 1 : end;
    }
    benchmark::DoNotOptimize(block.get());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kInputSize));
}

// The cost of moving the file's blocks unchanged from /dev/shm to /dev/shm, which the line
// loops pay on top of the memchr and memcpy work.
void BM_ReadWriteBlocks(benchmark::State& state, Shape shape) {
  const Input& input = InputOf(shape);
  auto block_size = static_cast<std::size_t>(state.range(0));
  std::unique_ptr<char[]> block(new char[block_size]);
  Output output;
  for (auto _ : state) {
    platform::FileHandle handle = platform::kNoHandle;
    if (platform::OpenFileToRead(input.Path(), &handle) != 0) state.SkipWithError("open");
    int output_fd = output.OpenEmpty();
    std::size_t count = 0;
    do {
      platform::ReadBytes(handle, block.get(), block_size, &count);
      platform::WriteBytes(output_fd, block.get(), count);
    } while (count > 0);
    close(output_fd);
    platform::CloseFile(handle);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kInputSize));
}

#define FIRSTLINE_LINE_LOOP_BENCHMARK(function, shape) \
  BENCHMARK_CAPTURE(function, shape, Shape::shape)     \
      ->Arg(64 * 1024)                                 \
      ->Arg(1024 * 1024)                               \
      ->Unit(benchmark::kMillisecond)

FIRSTLINE_LINE_LOOP_BENCHMARK(BM_LineCopy, kLf);
FIRSTLINE_LINE_LOOP_BENCHMARK(BM_MemchrMemcpy, kLf);
FIRSTLINE_LINE_LOOP_BENCHMARK(BM_ReadWriteBlocks, kLf);
FIRSTLINE_LINE_LOOP_BENCHMARK(BM_LineCopy, kCrLf);
FIRSTLINE_LINE_LOOP_BENCHMARK(BM_MemchrMemcpy, kCrLf);
FIRSTLINE_LINE_LOOP_BENCHMARK(BM_LineCopy, kLongLine);
FIRSTLINE_LINE_LOOP_BENCHMARK(BM_MemchrMemcpy, kLongLine);

}  // namespace
}  // namespace firstline

BENCHMARK_MAIN();
