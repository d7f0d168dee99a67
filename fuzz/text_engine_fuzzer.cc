// Fuzzes the text engine: arbitrary bytes, fed whole or in blocks whose sizes change from block
// to block, with either line end, must give the output of a byte-by-byte model of the reading
// and writing rules, and the engine must tell when a Ctrl-Z has ended the input. Each block
// ends where an inaccessible page begins, so that any read past it faults.
//
// Input: the last byte holds the choices (bit 0: the CR LF line end; bit 1: one block; bit 2:
// text made of lines). Arbitrary text is split into blocks whose sizes (1 to 300) are taken
// from the end and whose bytes are taken from the front. Text made of lines takes each line's
// length, filling byte and end from the input, and is split into blocks of sizes drawn from a
// seed, the four bytes before the choices.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "text_engine.h"

namespace firstline::fuzz {
namespace {

// Block sizes up to this put a line end, a CR LF pair or a Ctrl-Z at every place of a block.
constexpr std::size_t kMaxBlockSize = 300;

// The model: reads `input` a byte at a time by the reading rules (a line ends at LF or at CR
// followed by LF; any other CR is dropped; the input ends at Ctrl-Z; bytes after the last line
// end, a lone CR among them, make one more line) and writes each line with `line_end`.
std::string ModelOutput(std::string_view input, std::string_view line_end) {
  std::string output;
  bool line_begun = false;
  for (std::size_t i = 0; i < input.size() && input[i] != '\x1A'; ++i) {
    bool cr_lf = input[i] == '\r' && i + 1 < input.size() && input[i + 1] == '\n';
    if (input[i] == '\n' || cr_lf) {
      i += cr_lf ? 1 : 0;
      output += line_end;
      line_begun = false;
      continue;
    }
    line_begun = true;
    if (input[i] != '\r') output += input[i];
  }
  if (line_begun) output += line_end;
  return output;
}

// Memory whose end touches an inaccessible page. A block placed at its end faults on a read
// past its last byte, which AddressSanitizer misses when a word read at an unaligned address
// reaches only a few bytes beyond. One place serves every block, so a block's bytes are gone
// once the next is placed, as a reader's buffer would be refilled.
class GuardedPlace {
 public:
  GuardedPlace() : page_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))) {
    void* memory = mmap(nullptr, kCapacity + page_, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    Require(memory != MAP_FAILED, "mmap failed");
    base_ = static_cast<char*>(memory);
    Require(mprotect(base_ + kCapacity, page_, PROT_NONE) == 0, "mprotect failed");
  }

  // Copies `bytes` to the end of the memory and returns the copy.
  std::string_view Place(std::string_view bytes) {
    Require(bytes.size() <= kCapacity, "a block larger than the guarded place");
    char* copy = base_ + kCapacity - bytes.size();
    if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
    return {copy, bytes.size()};
  }

 private:
  static constexpr std::size_t kCapacity = std::size_t{1} << 20;
  std::size_t page_;
  char* base_ = nullptr;
};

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

// Keeps what the engine writes; a write must hold bytes.
class StringSink : public ByteSink {
 public:
  int Write(std::string_view bytes) override {
    Require(!bytes.empty(), "the engine wrote nothing");
    output_.append(bytes);
    return 0;
  }
  const std::string& output() const { return output_; }

 private:
  std::string output_;
};

// Feeds `blocks` to an engine with the line end `crlf` chooses, and checks what it does.
void CheckEngine(const std::vector<std::string_view>& blocks, bool crlf) {
  static GuardedPlace place;
  TextEngine engine(crlf ? LineEnd::kCrLf : LineEnd::kLf);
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
  Require(sink.output() == ModelOutput(input, crlf ? "\r\n" : "\n"),
          "the output differs from the model's");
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
