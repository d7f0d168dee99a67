// Feeds a 32 MiB Perl-like script through the text engine in 64 KiB blocks, into a sink that
// keeps nothing, for callgrind to count: bench/count_instructions.sh counts the instructions of
// FeedAll alone (the engine and the sink's calls) and divides them by the input's bytes.
//
//   text_engine_count INPUT LINE-END    # each lf or crlf: the input's line ends, the engine's
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "perl_like_text.h"
#include "text_engine.h"

namespace firstline::bench {
namespace {

constexpr std::size_t kInputSize = std::size_t{32} * 1024 * 1024;
constexpr std::size_t kBlockSize = std::size_t{64} * 1024;

// Counts the writes and their bytes, and keeps nothing.
class CountingSink : public ByteSink {
 public:
  int Write(std::string_view bytes) override {
    ++writes_;
    bytes_ += bytes.size();
    return 0;
  }
  std::size_t writes() const { return writes_; }
  std::size_t bytes() const { return bytes_; }

 private:
  std::size_t writes_ = 0;
  std::size_t bytes_ = 0;
};

// Normalises `input` block by block into `sink`; the function callgrind counts.
void FeedAll(std::string_view input, LineEnd line_end, CountingSink& sink) {
  TextEngine engine(line_end);
  for (std::size_t at = 0; at < input.size(); at += kBlockSize) {
    engine.Feed(input.substr(at, kBlockSize), sink);
  }
  engine.Finish(sink);
}

bool ParseLineEnd(const char* name, std::string_view* line_end) {
  if (std::strcmp(name, "lf") == 0) *line_end = "\n";
  if (std::strcmp(name, "crlf") == 0) *line_end = "\r\n";
  return !line_end->empty();
}

}  // namespace
}  // namespace firstline::bench

int main(int argc, char** argv) {
  using namespace firstline::bench;
  std::string_view input_end;
  std::string_view output_end;
  if (argc != 3 || !ParseLineEnd(argv[1], &input_end) || !ParseLineEnd(argv[2], &output_end)) {
    std::fprintf(stderr, "usage: text_engine_count lf|crlf lf|crlf\n");
    return 2;
  }
  std::string input = PerlLikeText(kInputSize, input_end);
  auto line_end = output_end == "\n" ? firstline::LineEnd::kLf : firstline::LineEnd::kCrLf;
  CountingSink sink;
  // Called through a volatile pointer, so that FeedAll stays a function of its own to count.
  void (*volatile feed_all)(std::string_view, firstline::LineEnd, CountingSink&) = FeedAll;
  feed_all(input, line_end, sink);
  std::size_t lines = 0;
  for (char byte : input) lines += byte == '\n' ? 1 : 0;
  std::printf("input %zu bytes, %zu lines; output %zu bytes in %zu writes\n", input.size(), lines,
              sink.bytes(), sink.writes());
  return 0;
}
