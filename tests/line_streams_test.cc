#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "error_codes.h"
#include "line_reader.h"
#include "line_writer.h"
#include "test_support.h"
#include "text_cases.h"

namespace firstline {
namespace {

// A pipe's two ends, closed at the end of the test.
class PipeTest : public testing::Test {
 protected:
  PipeTest() {
    EXPECT_EQ(pipe(fds_), 0);
    signal(SIGPIPE, SIG_IGN);
  }
  ~PipeTest() override {
    if (fds_[0] >= 0) close(fds_[0]);
    close(fds_[1]);
  }

  // Everything the reading end holds now, without waiting.
  std::string Available() {
    fcntl(fds_[0], F_SETFL, O_NONBLOCK);
    std::string bytes;
    char buffer[4096];
    ssize_t count;
    while ((count = read(fds_[0], buffer, sizeof buffer)) > 0) bytes.append(buffer, count);
    return bytes;
  }

  int fds_[2] = {-1, -1};
};

// Keeps what the reader hands on; fails every write from write number `fail_from` (counted from
// 1) on with kDiskFull.
class StringSink : public ByteSink {
 public:
  explicit StringSink(std::size_t fail_from = static_cast<std::size_t>(-1))
      : fail_from_(fail_from) {}

  int Write(std::string_view bytes) override {
    EXPECT_FALSE(bytes.empty()) << "an empty write";
    if (++writes_ >= fail_from_) return kDiskFull;
    output_.append(bytes);
    return kSuccess;
  }
  const std::string& output() const { return output_; }

 private:
  std::size_t fail_from_;
  std::size_t writes_ = 0;
  std::string output_;
};

// A file of given bytes, open for reading; removed at the end.
class InputFile {
 public:
  explicit InputFile(std::string_view bytes) {
    test::WriteFileBytes(path_, bytes);
    fd_ = open(path_.c_str(), O_RDONLY);
    EXPECT_GE(fd_, 0);
  }
  ~InputFile() { close(fd_); }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // The descriptor, read again from the start.
  int Rewound() {
    EXPECT_EQ(lseek(fd_, 0, SEEK_SET), 0);
    return fd_;
  }

 private:
  test::ScopedTempDir directory_;
  std::string path_ = directory_.Join("text");
  int fd_ = -1;
};

// Reads lines until AtEnd, as the answers on standard input are read.
std::vector<std::string> ReadLines(int fd, std::size_t block_size, LineEnd line_end) {
  LineReader reader(fd, block_size, line_end);
  std::vector<std::string> lines;
  while (!reader.AtEnd()) lines.push_back(reader.ReadLine());
  EXPECT_EQ(reader.ReadLine(), "");  // The end of input reads as empty lines, again and again.
  EXPECT_EQ(reader.ReadLine(), "");
  EXPECT_EQ(reader.error(), kSuccess);
  return lines;
}

// The first line, by pieces, and the rest handed on, as the target file is read; the first line
// is "(none)" when the text has no line.
std::pair<std::string, std::string> FirstLineAndRest(int fd, std::size_t block_size,
                                                     LineEnd line_end) {
  LineReader reader(fd, block_size, line_end);
  std::string first_line = "(none)";
  if (!reader.AtEnd()) {
    first_line.clear();
    for (LinePiece piece = reader.ReadPiece();; piece = reader.ReadPiece()) {
      first_line.append(piece.bytes);
      if (piece.line_ends) break;
    }
  }
  StringSink rest;
  EXPECT_EQ(reader.CopyRest(rest), kSuccess);
  EXPECT_EQ(reader.error(), kSuccess);
  EXPECT_TRUE(reader.AtEnd()) << "the reader delivers after CopyRest";
  return {first_line, rest.output()};
}

TEST(LineReaderTest, EveryWayOfReadingFollowsTheTextCases) {
  // Small blocks put every line end, CR LF pair and Ctrl-Z across a block boundary somewhere.
  for (const test::TextCase& text_case : test::kTextCases) {
    InputFile file(text_case.input);
    std::vector<std::string> lines = test::SplitLines(text_case.lines);
    std::string first_line = lines.empty() ? "(none)" : lines[0];
    std::string_view rest_lines(text_case.lines);
    rest_lines.remove_prefix(lines.empty() ? 0 : lines[0].size() + 1);
    for (std::size_t block_size : {1, 2, 3, 5, 128, 65536}) {
      // Tiny blocks cost a system call for every few bytes; the short cases and the engine's own
      // test in memory put every boundary in place without them on long inputs.
      if (block_size < 128 && text_case.input.size() > 4096) continue;
      for (LineEnd line_end : {LineEnd::kLf, LineEnd::kCrLf}) {
        SCOPED_TRACE(testing::Message()
                     << text_case.name << ", blocks of " << block_size << ", line end "
                     << (line_end == LineEnd::kLf ? "LF" : "CR LF"));
        EXPECT_EQ(ReadLines(file.Rewound(), block_size, line_end), lines);
        EXPECT_EQ(FirstLineAndRest(file.Rewound(), block_size, line_end),
                  std::make_pair(first_line, test::WithLineEnd(rest_lines, line_end)));
      }
    }
  }
}

TEST(LineReaderTest, FailedWriteOfTheRestStopsTheReading) {
  // Lines of 2000 bytes in blocks of 4096: the rest of the first block goes out in one write;
  // the second block's long run goes straight to the sink, and that write fails; the third block
  // is never read.
  std::string line(2000, 'x');
  InputFile file(test::Repeat(line + "\n", 6));
  int fd = file.Rewound();
  LineReader reader(fd, 4096, LineEnd::kLf);
  EXPECT_EQ(reader.ReadLine(), line);
  StringSink sink(2);
  EXPECT_EQ(reader.CopyRest(sink), kDiskFull);
  EXPECT_EQ(sink.output(), line + "\n" + std::string(4096 - 2 * 2001, 'x'));
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 2 * 4096);
  EXPECT_EQ(reader.error(), kSuccess);
  EXPECT_TRUE(reader.AtEnd());
}

// The size a file had when it was opened is what is read of it, without a read that finds nothing
// more: bytes it gained since are left unread, a file that shrank ends where it ends, and a size
// not known (0) is read to the end.
TEST(LineReaderTest, ExpectedSizeIsReadAndNoMore) {
  const struct {
    const char* content;
    std::uint64_t expected;
    const char* rest;
  } cases[] = {
      {"ab\ncd\n", 6, "cd\n"}, {"ab\ncd\nef\n", 6, "cd\n"},     {"ab\ncd\nef\n", 7, "cd\ne\n"},
      {"ab\n", 6, ""},         {"ab\ncd\nef\n", 0, "cd\nef\n"},
  };
  for (const auto& [content, expected, rest_read] : cases) {
    SCOPED_TRACE(testing::Message() << testing::PrintToString(content) << ", " << expected);
    InputFile file(content);
    for (std::size_t block_size : {2, 4, 65536}) {
      LineReader reader(file.Rewound(), block_size, LineEnd::kLf);
      reader.ExpectSize(expected);
      EXPECT_EQ(reader.ReadLine(), "ab");
      StringSink rest;
      EXPECT_EQ(reader.CopyRest(rest), kSuccess);
      EXPECT_EQ(rest.output(), rest_read);
      EXPECT_EQ(reader.error(), kSuccess);
    }
  }
}

TEST(LineReaderTest, PiecesStopAtTheBlockEnd) {
  test::ScopedTempDir directory;
  test::WriteFileBytes(directory.Join("f"), "abcdef\nx");
  int fd = open(directory.Join("f").c_str(), O_RDONLY);
  LineReader reader(fd, 4, LineEnd::kLf);
  LinePiece piece = reader.ReadPiece();
  EXPECT_EQ(piece.bytes, "abcd");
  EXPECT_FALSE(piece.line_ends);
  piece = reader.ReadPiece();
  EXPECT_EQ(piece.bytes, "ef");
  EXPECT_TRUE(piece.line_ends);
  EXPECT_EQ(reader.ReadLine(), "x");
  EXPECT_TRUE(reader.AtEnd());
  close(fd);
}

TEST(LineReaderTest, FailedReadEndsTheInputWithItsCode) {
  int fd = open("/tmp", O_RDONLY | O_DIRECTORY);  // Reading a directory fails.
  LineReader reader(fd, 16, LineEnd::kLf);
  EXPECT_TRUE(reader.AtEnd());
  EXPECT_EQ(reader.error(), kAccessDenied);
  close(fd);
}

TEST(LineWriterTest, LinesEndWithTheLineEndGiven) {
  for (LineEnd line_end : {LineEnd::kCrLf, LineEnd::kLf}) {
    test::ScopedTempDir directory;
    std::string path = directory.Join("out");
    int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    LineWriter writer(fd, 128, line_end, LineFlush::kWhenFull);
    writer.WriteLine("x");
    writer.WriteLine("y");
    writer.WriteLine("");
    EXPECT_EQ(writer.Flush(), kSuccess);
    close(fd);
    std::string e(LineEndBytes(line_end));
    EXPECT_EQ(test::ReadFileBytes(path), "x" + e + "y" + e + e);
  }
}

TEST_F(PipeTest, WriterSendsFullBlocksAndTheRestWhenFlushed) {
  LineWriter writer(fds_[1], 128, LineEnd::kCrLf, LineFlush::kWhenFull);
  writer.WriteLine("short\r\nline");  // A CR LF inside a line is written as it is.
  EXPECT_EQ(Available(), "");
  std::string long_line(200, 'z');
  writer.WriteLine(long_line);
  std::string expected = "short\r\nline\r\n" + long_line + "\r\n";
  EXPECT_EQ(Available(), expected.substr(0, 128));
  EXPECT_EQ(writer.Flush(), kSuccess);
  EXPECT_EQ(Available(), expected.substr(128));
}

TEST_F(PipeTest, WriterForAConsoleSendsEveryLineAtOnce) {
  LineWriter writer(fds_[1], 128, LineEnd::kCrLf, LineFlush::kPerLine);
  writer.WriteLine("prompt");
  EXPECT_EQ(Available(), "prompt\r\n");
}

TEST_F(PipeTest, FailedWriteDropsThePendingBytesAndKeepsItsCode) {
  close(fds_[0]);  // No reader: every write fails.
  fds_[0] = -1;
  LineWriter writer(fds_[1], 4, LineEnd::kCrLf, LineFlush::kWhenFull);
  writer.WriteLine("abcdefgh");
  EXPECT_EQ(writer.error(), kBrokenPipe);
  EXPECT_EQ(writer.Flush(), kBrokenPipe);
}

}  // namespace
}  // namespace firstline
