#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "error_codes.h"
#include "line_reader.h"
#include "line_writer.h"
#include "test_support.h"

namespace firstline {
namespace {

struct LinesCase {
  std::string bytes;
  std::vector<std::string> lines;
};

// Bytes of a stream and the lines they read as (a, b, c, x, y stand for themselves).
const LinesCase kLinesCases[] = {
    {"a\r\nb\r\n", {"a", "b"}},
    {"a\nb", {"a", "b"}},
    {"a\rb\r\n", {"ab"}},
    {"a\r\r\nb", {"a", "b"}},
    {"", {}},
    {"\r\n", {""}},
    {"a\r\n\r\n", {"a", ""}},
    {"a\n\rb\n", {"a", "b"}},
    {"a\r", {"a"}},
    {"a\n\r", {"a", ""}},
    {std::string("a\0b\r\n", 5), {std::string("a\0b", 3)}},
    {"\x1A"
     "abc\r\n",
     {}},
    {"a\x1A"
     "b\r\nc\r\n",
     {"a"}},
    {"a\r\n\x1A"
     "b",
     {"a"}},
    {"a\r\x1A"
     "b",
     {"a"}},
    {"\x80\xFF\x83\x5C\n", {"\x80\xFF\x83\x5C"}},
    {std::string(1000, 'x'), {std::string(1000, 'x')}},
    {std::string(127, 'x') + "\r\n" + std::string(127, 'y') + "\r" + "\r\n",
     {std::string(127, 'x'), std::string(127, 'y')}},
};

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

// Reads `bytes` from a file in blocks of `block_size` until AtEnd.
std::vector<std::string> ReadLines(const std::string& bytes, std::size_t block_size) {
  test::ScopedTempDir directory;
  std::string path = directory.Join("lines");
  test::WriteFileBytes(path, bytes);
  int fd = open(path.c_str(), O_RDONLY);
  LineReader reader(fd, block_size);
  std::vector<std::string> lines;
  while (!reader.AtEnd()) lines.push_back(reader.ReadLine());
  EXPECT_EQ(reader.ReadLine(), "");  // The end of input reads as empty lines, again and again.
  EXPECT_EQ(reader.ReadLine(), "");
  EXPECT_EQ(reader.error(), kSuccess);
  close(fd);
  return lines;
}

TEST(LineReaderTest, LineRulesHoldForEveryBlockSize) {
  // Small blocks put every line end, CR LF pair and Ctrl-Z across a block boundary somewhere.
  for (std::size_t block_size : {1, 2, 3, 5, 128}) {
    for (const LinesCase& lines_case : kLinesCases) {
      EXPECT_EQ(ReadLines(lines_case.bytes, block_size), lines_case.lines)
          << "block size " << block_size << ", bytes " << testing::PrintToString(lines_case.bytes);
    }
  }
}

TEST(LineReaderTest, PiecesStopAtTheBlockEnd) {
  test::ScopedTempDir directory;
  test::WriteFileBytes(directory.Join("f"), "abcdef\nx");
  int fd = open(directory.Join("f").c_str(), O_RDONLY);
  LineReader reader(fd, 4);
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
  LineReader reader(fd, 16);
  EXPECT_TRUE(reader.AtEnd());
  EXPECT_EQ(reader.error(), kAccessDenied);
  close(fd);
}

TEST(LineWriterTest, LinesEndWithTheLineEndGiven) {
  for (std::string_view line_end : {"\r\n", "\n"}) {
    test::ScopedTempDir directory;
    std::string path = directory.Join("out");
    int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    LineWriter writer(fd, 128, line_end, LineFlush::kWhenFull);
    writer.WriteLine("x");
    writer.WriteLine("y");
    writer.WriteLine("");
    EXPECT_EQ(writer.Flush(), kSuccess);
    close(fd);
    std::string e(line_end);
    EXPECT_EQ(test::ReadFileBytes(path), "x" + e + "y" + e + e);
  }
}

TEST_F(PipeTest, WriterSendsFullBlocksAndTheRestWhenFlushed) {
  LineWriter writer(fds_[1], 128, "\r\n", LineFlush::kWhenFull);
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
  LineWriter writer(fds_[1], 128, "\r\n", LineFlush::kPerLine);
  writer.WriteLine("prompt");
  EXPECT_EQ(Available(), "prompt\r\n");
}

TEST_F(PipeTest, FailedWriteDropsThePendingBytesAndKeepsItsCode) {
  close(fds_[0]);  // No reader: every write fails.
  fds_[0] = -1;
  LineWriter writer(fds_[1], 4, "\r\n", LineFlush::kWhenFull);
  writer.WriteLine("abcdefgh");
  EXPECT_EQ(writer.error(), kBrokenPipe);
  EXPECT_EQ(writer.Flush(), kBrokenPipe);
}

}  // namespace
}  // namespace firstline
