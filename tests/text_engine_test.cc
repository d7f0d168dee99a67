#include "text_engine.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace firstline {
namespace {

// `part` `count` times over.
std::string Repeat(std::string_view part, std::size_t count) {
  std::string repeated;
  for (std::size_t i = 0; i < count; ++i) repeated += part;
  return repeated;
}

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

// Memory whose end touches an inaccessible page: a block placed at its end faults on any read
// past its last byte, which AddressSanitizer does not always see (a word read at an unaligned
// address that reaches only a few bytes beyond). One place serves every block, so a block's
// bytes are gone once the next is placed, as a reader's buffer would be refilled.
class GuardedPlace {
 public:
  static constexpr std::size_t kCapacity = std::size_t{256} * 1024;

  GuardedPlace() {
    page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* memory = mmap(nullptr, kCapacity + page_, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED ||
        mprotect(static_cast<char*>(memory) + kCapacity, page_, PROT_NONE) != 0) {
      ADD_FAILURE() << "no guarded memory";
      std::abort();
    }
    base_ = static_cast<char*>(memory);
  }
  ~GuardedPlace() { munmap(base_, kCapacity + page_); }
  GuardedPlace(const GuardedPlace&) = delete;
  GuardedPlace& operator=(const GuardedPlace&) = delete;

  // Copies `bytes` to the end of the memory and returns the copy.
  std::string_view Place(std::string_view bytes) {
    EXPECT_LE(bytes.size(), kCapacity);
    char* copy = base_ + kCapacity - bytes.size();
    if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
    return {copy, bytes.size()};
  }

 private:
  std::size_t page_ = 0;
  char* base_ = nullptr;
};

struct NormaliseCase {
  const char* name;
  std::string input;
  // The output with "\n" for the line end: no output holds another LF, nor any CR.
  std::string lines;
};

// Inputs and their lines (a, b, c, x, y stand for themselves). Each runs with both line ends
// and in blocks of several sizes, so that every CR LF pair, lone CR and Ctrl-Z also falls across
// a block boundary; the long inputs take the word-at-a-time and straight-from-the-block ways.
const NormaliseCase kCases[] = {
    {"Empty", "", ""},
    {"CtrlZFirst",
     "\x1A"
     "abc\r\n",
     ""},
    {"LfLines", "a\nb\n", "a\nb\n"},
    {"CrLfLines", "a\r\nb\r\n", "a\nb\n"},
    {"LastLineWithoutEnd", "a\nb", "a\nb\n"},
    {"EmptyLines", "\n\r\n\n", "\n\n\n"},
    {"LoneCrDropped", "a\rb\r\n", "ab\n"},
    {"CrBeforeCrLf", "a\r\r\nb", "a\nb\n"},
    {"CrAtTheEnd", "a\r", "a\n"},
    {"CrAloneIsALine", "\r", "\n"},
    {"CrAfterTheLastLineEndIsALine", "a\n\r", "a\n\n"},
    {"LfCrIsTwoLineEnds", "a\n\rb\n", "a\nb\n"},
    {"CrRuns", "\r\r\ra\r\r\r\n\r\r", "a\n\n"},
    {"CtrlZInALine",
     "a\x1A"
     "b\r\nc\r\n",
     "a\n"},
    {"CtrlZAfterALineEnd",
     "a\r\n\x1A"
     "b",
     "a\n"},
    {"CtrlZAfterACr",
     "a\r\x1A"
     "\nb",
     "a\n"},
    {"CtrlZInALaterBlock", "line one\nline two\x1Aignored\nand more\x1A\n", "line one\nline two\n"},
    {"NulKept", std::string("a\0b\r\n\0", 6), std::string("a\0b\n\0\n", 6)},
    {"HighBytesKept", "\x80\xFF\x83\x5C\x8A\x8D\x9A\r\n\x0A\xE3\x81\x82",
     "\x80\xFF\x83\x5C\x8A\x8D\x9A\n\n\xE3\x81\x82\n"},
    {"ByteOrderMarkKept", "\xEF\xBB\xBF#!perl\r\nx", "\xEF\xBB\xBF#!perl\nx\n"},
    {"ControlBytesKept", "\t\x0B\x0C\x0E\x1B\x7F\r\n\n\x0B\x0B\r\x0E\n",
     "\t\x0B\x0C\x0E\x1B\x7F\n\n\x0B\x0B\x0E\n"},
    {"ManyShortLfLines", Repeat("ab\n", 5000), Repeat("ab\n", 5000)},
    {"ManyShortCrLfLines", Repeat("abc\r\n", 5000), Repeat("abc\n", 5000)},
    {"ManyLoneCrs", Repeat("x\r", 3000) + "\n", Repeat("x", 3000) + "\n"},
    {"MixedLineEnds", Repeat("a\r\nbb\ncc\rc\r\r\n\n", 700), Repeat("a\nbb\nccc\n\n", 700)},
    {"TabsAndHighBytesInShortLines", Repeat("\tif ($x) {\r\n\t\t\x82\xA0\x82\xA2;\n}\r\n", 400),
     Repeat("\tif ($x) {\n\t\t\x82\xA0\x82\xA2;\n}\n", 400)},
    {"LongLines", Repeat(std::string(3000, 'x') + "\r\n" + std::string(100, 'y') + "\n", 3),
     Repeat(std::string(3000, 'x') + "\n" + std::string(100, 'y') + "\n", 3)},
    {"LongLineWithoutEnd", std::string(70000, 'z'), std::string(70000, 'z') + "\n"},
    {"LongLineEndsInCtrlZ", std::string(5000, 'z') + "\r\x1A" + Repeat("x\n", 9),
     std::string(5000, 'z') + "\n"},
    {"CrLfAfterLongRuns", Repeat(std::string(70, 'w') + "\r\n", 300) + "\r",
     Repeat(std::string(70, 'w') + "\n", 300) + "\n"},
};

// The output of `lines` with `line_end` for each LF.
std::string WithLineEnd(std::string_view lines, LineEnd line_end) {
  std::string output;
  for (char byte : lines) {
    if (byte == '\n' && line_end == LineEnd::kCrLf) output += '\r';
    output += byte;
  }
  return output;
}

// Feeds `input` to an engine in blocks of `block_size` bytes, each placed before a guard page,
// and returns what it wrote.
std::string Normalise(std::string_view input, std::size_t block_size, LineEnd line_end) {
  static GuardedPlace place;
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
  for (const NormaliseCase& c : kCases) {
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

}  // namespace
}  // namespace firstline
