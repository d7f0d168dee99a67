#include "text_engine.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "guarded_place.h"
#include "text_cases.h"

namespace firstline {
namespace {

using test::Repeat;
using test::WithLineEnd;

// A sink that keeps every write, and fails with `failure_code` from write number `fail_from`
// (counted from 1) on.
class RecordingSink : public ByteSink {
 public:
  int Write(std::string_view bytes) override {
    EXPECT_FALSE(bytes.empty()) << "an empty write";
    writes_.push_back(bytes);
    if (writes_.size() >= fail_from_) return failure_code_;
    output_.append(bytes);
    return 0;
  }

  void FailFrom(std::size_t write_number, int code) {
    fail_from_ = write_number;
    failure_code_ = code;
  }
  const std::string& output() const { return output_; }
  // The writes as they came; their bytes are valid only while what they point into lives.
  const std::vector<std::string_view>& writes() const { return writes_; }

 private:
  std::string output_;
  std::vector<std::string_view> writes_;
  std::size_t fail_from_ = static_cast<std::size_t>(-1);
  int failure_code_ = 0;
};

// Feeds `input` to an engine in blocks of `block_size` bytes, each placed before a guard page,
// and returns what it wrote.
std::string Normalise(std::string_view input, std::size_t block_size, LineEnd line_end) {
  static test::GuardedPlace place;
  TextEngine engine(line_end);
  RecordingSink sink;
  bool ctrl_z_fed = false;
  for (std::size_t at = 0; at < input.size(); at += block_size) {
    std::string_view block = place.Place(input.substr(at, block_size));
    EXPECT_EQ(engine.Feed(block, sink), 0);
    ctrl_z_fed = ctrl_z_fed || block.find('\x1A') != std::string_view::npos;
    EXPECT_EQ(engine.ended(), ctrl_z_fed) << "after the block at " << at;
  }
  EXPECT_EQ(engine.Finish(sink), 0);
  EXPECT_TRUE(engine.ended());
  return sink.output();
}

TEST(TextEngineTest, NormalisesInBlocksOfEverySize) {
  for (const test::TextCase& c : test::kTextCases) {
    for (LineEnd line_end : {LineEnd::kLf, LineEnd::kCrLf}) {
      std::string expected = WithLineEnd(c.lines, line_end);
      for (std::size_t block_size : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7},
                                     std::size_t{100}, c.input.size() + 1}) {
        std::string output = Normalise(c.input, block_size, line_end);
        EXPECT_EQ(output, expected) << c.name << ", blocks of " << block_size << ", line end "
                                    << (line_end == LineEnd::kLf ? "LF" : "CR LF");
      }
    }
  }
}

// Text said to pass unchanged, ending with a line end, comes out as it went in: over every text
// case, and each case's input with a line end added.
TEST(TextEngineTest, TextSaidToPassUnchangedComesOutAsItIs) {
  bool any_passes = false;
  for (const test::TextCase& c : test::kTextCases) {
    for (const std::string& input : {c.input, c.input + "\n"}) {
      for (LineEnd line_end : {LineEnd::kLf, LineEnd::kCrLf}) {
        if (!TextEngine::PassesUnchanged(input, line_end) || input.empty() ||
            input.back() != '\n') {
          continue;
        }
        any_passes = true;
        EXPECT_EQ(Normalise(input, input.size(), line_end), input) << c.name;
      }
    }
  }
  EXPECT_TRUE(any_passes);
  EXPECT_FALSE(TextEngine::PassesUnchanged("a\r\nb\n", LineEnd::kLf));
  EXPECT_FALSE(TextEngine::PassesUnchanged("a\nb\x1A\n", LineEnd::kLf));
}

TEST(TextEngineTest, WordStepsStayInsideTheBlock) {
  // Lines of 63 bytes and CR LF move the word-at-a-time scan furthest at each step; every count
  // of them and length of what follows puts the block's end at another place of a step.
  for (std::string_view line_end : {"\r\n", "\n"}) {
    for (std::size_t count = 1; count <= 8; ++count) {
      std::string lines = Repeat(std::string(63, 'p') + std::string(line_end), count);
      std::string expected_lines = Repeat(std::string(63, 'p') + "\n", count);
      for (std::size_t tail = 0; tail <= 130; ++tail) {
        std::string input = lines + std::string(tail, 'q');
        std::string expected = expected_lines + std::string(tail, 'q') + (tail > 0 ? "\n" : "");
        for (LineEnd line_end_out : {LineEnd::kLf, LineEnd::kCrLf}) {
          ASSERT_EQ(Normalise(input, input.size(), line_end_out),
                    WithLineEnd(expected, line_end_out))
              << count << " lines, tail " << tail;
        }
      }
    }
  }
}

TEST(TextEngineTest, LongRunGoesStraightFromTheBlock) {
  // With the LF line end, a block without CR or Ctrl-Z is passed on whole; with CR LF, the run
  // up to the first LF is.
  std::string block = Repeat("my $line = 1;\n", 5000);
  TextEngine lf_engine(LineEnd::kLf);
  RecordingSink lf_sink;
  ASSERT_EQ(lf_engine.Feed(block, lf_sink), 0);
  ASSERT_EQ(lf_sink.writes().size(), 1u);
  EXPECT_EQ(lf_sink.writes()[0].data(), block.data());
  EXPECT_EQ(lf_sink.writes()[0].size(), block.size());

  std::string line(5000, 'x');
  TextEngine crlf_engine(LineEnd::kCrLf);
  RecordingSink crlf_sink;
  ASSERT_EQ(crlf_engine.Feed(line + "\nabc", crlf_sink), 0);
  ASSERT_EQ(crlf_engine.Feed(line, crlf_sink), 0);
  ASSERT_EQ(crlf_engine.Finish(crlf_sink), 0);
  EXPECT_EQ(crlf_sink.output(), line + "\r\nabc" + line + "\r\n");
  ASSERT_EQ(crlf_sink.writes().size(), 4u);  // The line, "\r\nabc", the line, "\r\n".
  EXPECT_EQ(crlf_sink.writes()[2].data(), line.data());
  EXPECT_EQ(crlf_sink.writes()[2].size(), line.size());
}

TEST(TextEngineTest, ShortLinesGoOutInLargeWrites) {
  // 1 MiB of short LF lines in 64 KiB blocks, written with CR LF: the output passes through the
  // staging buffer, which the sink gets nearly full every time but the last.
  std::string input = Repeat("sub f {\n  return 1;\n}\n", 1024 * 1024 / 22);
  TextEngine engine(LineEnd::kCrLf);
  RecordingSink sink;
  for (std::size_t at = 0; at < input.size(); at += 64 * 1024) {
    ASSERT_EQ(engine.Feed(std::string_view(input).substr(at, 64 * 1024), sink), 0);
  }
  ASSERT_EQ(engine.Finish(sink), 0);
  EXPECT_EQ(sink.output().size(), input.size() + input.size() / 22 * 3);
  const std::vector<std::string_view>& writes = sink.writes();
  for (std::size_t i = 0; i + 1 < writes.size(); ++i) {
    EXPECT_GE(writes[i].size(), TextEngine::kStagingSize / 2) << "write " << i;
  }
}

TEST(TextEngineTest, FirstFailedWriteStopsTheEngine) {
  // 200000 bytes give 150000 bytes of output: the staging buffer fills twice.
  std::string input = Repeat("ab\r\n", 100000);
  TextEngine engine(LineEnd::kLf);
  RecordingSink sink;
  sink.FailFrom(2, 112);
  ASSERT_EQ(engine.Feed(std::string_view(input).substr(0, 200000), sink), 112);
  std::size_t writes = sink.writes().size();
  EXPECT_EQ(writes, 2u);
  EXPECT_EQ(engine.Feed(std::string_view(input).substr(200000), sink), 112);
  EXPECT_EQ(engine.Finish(sink), 112);
  EXPECT_EQ(sink.writes().size(), writes) << "the engine wrote after a failure";
}

TEST(TextEngineTest, FinishEndsTheInput) {
  TextEngine engine(LineEnd::kCrLf);
  RecordingSink sink;
  ASSERT_EQ(engine.Feed("a\rb", sink), 0);
  ASSERT_EQ(engine.Finish(sink), 0);
  EXPECT_TRUE(engine.ended());
  ASSERT_EQ(engine.Feed("c\n", sink), 0);
  ASSERT_EQ(engine.Finish(sink), 0);
  EXPECT_EQ(sink.output(), "ab\r\n");
}

TEST(TextEngineTest, FlushWritesOutWhatIsStaged) {
  // A short block stays staged until Flush; a line left open gets its line end only at Finish.
  TextEngine engine(LineEnd::kCrLf);
  RecordingSink sink;
  ASSERT_EQ(engine.Feed("ab\ncd\r", sink), 0);
  EXPECT_EQ(sink.output(), "");
  ASSERT_EQ(engine.Flush(sink), 0);
  EXPECT_EQ(sink.output(), "ab\r\ncd");
  ASSERT_EQ(engine.Flush(sink), 0);
  EXPECT_EQ(sink.writes().size(), 1u) << "a flush with nothing staged wrote";
  ASSERT_EQ(engine.Feed("\nx", sink), 0);
  ASSERT_EQ(engine.Finish(sink), 0);
  EXPECT_EQ(sink.output(), "ab\r\ncd\r\nx\r\n");
}

}  // namespace
}  // namespace firstline
