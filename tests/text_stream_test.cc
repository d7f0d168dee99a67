#include "text_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include "failure_report.h"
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

// Reads `bytes` through a file stream in blocks of `block_size` until AtEnd.
std::vector<std::string> ReadLines(const std::string& bytes, std::size_t block_size) {
  test::ScopedTempDir directory;
  std::string path = directory.Join("lines");
  test::WriteFileBytes(path, bytes);
  TextStream stream(StreamEnd::kFile, block_size);
  stream.OpenForReading(path);
  std::vector<std::string> lines;
  while (!stream.AtEnd()) lines.push_back(stream.ReadTextLine());
  EXPECT_EQ(stream.ReadTextLine(), "");  // The end of input reads as empty lines, again and again.
  EXPECT_EQ(stream.ReadTextLine(), "");
  stream.CloseStream();
  return lines;
}

TEST(TextStreamReadTest, LineRulesHoldForEveryBlockSize) {
  // Small blocks put every line end, CR LF pair and Ctrl-Z across a block boundary somewhere.
  for (std::size_t block_size : {1, 2, 3, 5, 128}) {
    for (const LinesCase& lines_case : kLinesCases) {
      EXPECT_EQ(ReadLines(lines_case.bytes, block_size), lines_case.lines)
          << "block size " << block_size << ", bytes " << testing::PrintToString(lines_case.bytes);
    }
  }
}

TEST(TextStreamReadTest, PiecesStopAtTheBlockEnd) {
  test::ScopedTempDir directory;
  test::WriteFileBytes(directory.Join("f"), "abcdef\nx");
  TextStream stream(StreamEnd::kFile, 4);
  stream.OpenForReading(directory.Join("f"));
  LinePiece piece = stream.ReadLinePiece();
  EXPECT_EQ(piece.bytes, "abcd");
  EXPECT_FALSE(piece.line_ends);
  piece = stream.ReadLinePiece();
  EXPECT_EQ(piece.bytes, "ef");
  EXPECT_TRUE(piece.line_ends);
  stream.SkipTextLine();
  EXPECT_TRUE(stream.AtEnd());
}

// Expects `work` to raise EInOutError with `code`.
template <typename Work>
void ExpectInOutError(int code, Work work) {
  try {
    work();
    ADD_FAILURE() << "no failure, expected code " << code;
  } catch (const EInOutError& error) {
    EXPECT_EQ(error.Code(), code);
  }
}

TEST(TextStreamFailureTest, CodesOfTheStreamAndTheSystem) {
  TextStream stream(StreamEnd::kFile);
  ExpectInOutError(kErrorNotOpen, [&] { stream.CloseStream(); });
  ExpectInOutError(kErrorNotOpenForInput, [&] { stream.ReadTextLine(); });
  ExpectInOutError(kErrorNotOpenForOutput, [&] { stream.WriteTextLine("x"); });
  ExpectInOutError(2, [&] { stream.OpenForReading("/nonexistent/file"); });
  EXPECT_FALSE(stream.IsOpen());
  ExpectInOutError(5, [&] { stream.OpenForReading("/tmp"); });  // Not a regular file.
}

TEST(TextStreamFailureTest, FailedWriteDropsThePendingBytes) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);  // No reader: every write fails.
  signal(SIGPIPE, SIG_IGN);
  TextStream stream(StreamEnd::kFile, 4);
  stream.AttachForWriting(fds[1]);
  ExpectInOutError(109, [&] { stream.WriteTextLine("abcdefgh"); });
  stream.CloseStream();  // Nothing is left pending to fail again.
  close(fds[1]);
}

// A pipe whose writing end is held by a stream with 128-byte blocks.
class TextStreamWriteTest : public testing::Test {
 protected:
  // Everything the reading end holds now, without waiting.
  static std::string Available(int fd) {
    fcntl(fd, F_SETFL, O_NONBLOCK);
    std::string bytes;
    char buffer[4096];
    ssize_t count;
    while ((count = read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, count);
    return bytes;
  }
};

TEST_F(TextStreamWriteTest, LinesEndInCrLf) {
  test::ScopedTempDir directory;
  std::string path = directory.Join("out");
  int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
  TextStream stream(StreamEnd::kFile);
  stream.AttachForWriting(fd);
  stream.WriteTextLine("x");
  stream.WriteTextLine("y");
  stream.WriteTextLine("");
  stream.CloseStream();
  close(fd);
  EXPECT_EQ(test::ReadFileBytes(path), std::string("\x78\x0D\x0A\x79\x0D\x0A\x0D\x0A"));
}

TEST_F(TextStreamWriteTest, PipeGetsFullBlocksAndTheRestAtClose) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  TextStream stream(StreamEnd::kFile);
  stream.AttachForWriting(fds[1]);
  stream.WriteTextLine("short\r\nline");  // A CR LF inside a line is written as it is.
  EXPECT_EQ(Available(fds[0]), "");
  std::string long_line(200, 'z');
  stream.WriteTextLine(long_line);
  std::string expected = "short\r\nline\r\n" + long_line + "\r\n";
  EXPECT_EQ(Available(fds[0]), expected.substr(0, 128));
  stream.CloseStream();
  EXPECT_EQ(Available(fds[0]), expected.substr(128));
  close(fds[0]);
  close(fds[1]);
}

TEST_F(TextStreamWriteTest, CharacterDeviceGetsEveryLineAtOnce) {
  int controller = -1;
  int terminal = -1;
  ASSERT_EQ(openpty(&controller, &terminal, nullptr, nullptr, nullptr), 0);
  TextStream stream(StreamEnd::kFile);
  stream.AttachForWriting(terminal);
  stream.WriteTextLine("prompt");
  // The line stays pending for good unless the stream wrote it out; the terminal passes written
  // bytes on by itself, so give it time to.
  pollfd ready = {controller, POLLIN, 0};
  ASSERT_EQ(poll(&ready, 1, 10000), 1) << "the line was not written out";
  EXPECT_NE(Available(controller).find("prompt\r"), std::string::npos);
  close(controller);
  close(terminal);
}

}  // namespace
}  // namespace firstline
