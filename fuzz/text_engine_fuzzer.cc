// Fuzzes the text engine: arbitrary bytes, fed whole or in blocks whose sizes change from block
// to block, with either line end, must give the lines of the reference model (fuzz_support.h),
// each with that line end, and the engine must tell when a Ctrl-Z has ended the input. Each block
// ends where an inaccessible page begins, so that any read past it faults.
//
// Input: the last byte holds the choices (bit 0: the CR LF line end; bit 1: one block; bit 2:
// text made of lines). Arbitrary text is split into blocks whose sizes (1 to 300) are taken
// from the end and whose bytes are taken from the front. Text made of lines takes each line's
// length, filling byte and end from the input, and is split into blocks of sizes drawn from a
// seed, the four bytes before the choices.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "guarded_place.h"
#include "text_engine.h"

namespace firstline::fuzz {
namespace {

// Block sizes up to this put a line end, a CR LF pair or a Ctrl-Z at every place of a block.
constexpr std::size_t kMaxBlockSize = 300;

// Text made of lines: each line's length, the byte that fills it and its end (LF, CR LF, CR,
// none or Ctrl-Z) come from the input, so that lines of every length meet every place of a word
// and of a block. Half the lengths are ones next to a multiple of the word size, where the
// engine's word steps change.
std::string LinesText(FuzzedDataProvider& provider) {
  static constexpr std::size_t kEdgeLengths[] = {0,  1,  2,  6,  7,  8,  9,  14, 15,  16,  17,
                                                 30, 31, 32, 33, 62, 63, 64, 65, 126, 127, 128};
  static constexpr std::string_view kEnds[] = {"\n", "\r\n", "\r", "", "\x1A"};
  std::string text;
  while (provider.remaining_bytes() > 0) {
    auto length = provider.ConsumeIntegralInRange<std::size_t>(0, 150);
    if (provider.ConsumeBool()) length = kEdgeLengths[length % std::size(kEdgeLengths)];
    auto fill = provider.ConsumeIntegral<char>();
    text.append(length, fill);
    text += kEnds[provider.ConsumeIntegralInRange<std::size_t>(0, std::size(kEnds) - 1)];
  }
  return text;
}

// Splits `text` into blocks of 1 to kMaxBlockSize bytes, their sizes drawn from `seed`.
std::vector<std::string_view> SplitBySeed(std::string_view text, std::uint32_t seed) {
  std::vector<std::string_view> blocks;
  while (!text.empty()) {
    seed = seed * 1103515245u + 12345u;
    std::size_t size = 1 + (seed >> 16) % kMaxBlockSize;
    blocks.push_back(text.substr(0, size));
    text.remove_prefix(blocks.back().size());
  }
  return blocks;
}

// Feeds `blocks` to an engine with the line end `crlf` chooses, and checks what it does.
void CheckEngine(const std::vector<std::string_view>& blocks, bool crlf) {
  static test::GuardedPlace place;
  LineEnd line_end = crlf ? LineEnd::kCrLf : LineEnd::kLf;
  TextEngine engine(line_end);
  StringSink sink;
  std::string input;
  bool ctrl_z_fed = false;
  for (std::string_view block : blocks) {
    Require(engine.Feed(place.Place(block), sink) == 0, "Feed failed");
    input.append(block);
    ctrl_z_fed = ctrl_z_fed || block.find('\x1A') != std::string_view::npos;
    Require(engine.ended() == ctrl_z_fed, "ended() is not whether a Ctrl-Z was fed");
  }
  Require(engine.Finish(sink) == 0, "Finish failed");
  Require(sink.output() == JoinWithLineEnds(ReferenceLines(input), LineEndBytes(line_end)),
          "the output differs from the reference model's");
}

void CheckInput(FuzzedDataProvider& provider) {
  auto choices = provider.ConsumeIntegral<std::uint8_t>();
  bool crlf = (choices & 1) != 0;
  bool whole = (choices & 2) != 0;
  bool lines = (choices & 4) != 0;
  std::string text;
  std::vector<std::string_view> blocks;
  if (lines) {
    auto seed = provider.ConsumeIntegral<std::uint32_t>();
    text = LinesText(provider);
    blocks = whole ? std::vector<std::string_view>{text} : SplitBySeed(text, seed);
  } else if (whole) {
    text = provider.ConsumeRemainingBytesAsString();
    blocks.push_back(text);
  } else {
    // The blocks' bytes follow each other in `text`, which is reserved whole so that the views
    // stay valid.
    text.reserve(provider.remaining_bytes());
    while (provider.remaining_bytes() > 0) {
      auto size = provider.ConsumeIntegralInRange<std::size_t>(1, kMaxBlockSize);
      std::string block = provider.ConsumeBytesAsString(size);
      text += block;
      blocks.emplace_back(text.data() + text.size() - block.size(), block.size());
    }
  }
  CheckEngine(blocks, crlf);
}

}  // namespace
}  // namespace firstline::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  firstline::fuzz::CheckInput(provider);
  return 0;
}
