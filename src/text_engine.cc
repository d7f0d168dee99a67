// How the engine works. memchr finds the Ctrl-Z that ends the input first. Before it, every CR
// goes (a lone CR is dropped, and in a CR LF pair the LF alone stands for the line end) and every
// LF becomes the line end, so each block is normalised on its own and no CR waits for the next
// block. The bytes between those that change are moved in one of two ways: a short run is
// copied a word at a time into the staging buffer while the same words are scanned for the next
// byte that changes (a probe), and a long run is found by memchr and written straight from the
// block or copied by memcpy. Three rules say which bytes change: CR for the LF line end; LF for
// the CR LF line end where memchr found no CR near; CR and LF for the CR LF line end elsewhere,
// where a CR LF pair passes unchanged.
#include "text_engine.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace firstline {
namespace {

constexpr char kLineFeed = '\n';
constexpr char kCarriageReturn = '\r';
constexpr char kEndOfText = '\x1A';  // Ctrl-Z: the input ends here.

// Bytes are scanned a word at a time; a word is as wide as a pointer, so that a step is one load
// on 32-bit and on 64-bit machines alike.
using Word = std::uintptr_t;
constexpr std::size_t kWordSize = sizeof(Word);
constexpr Word kLowBits = ~Word{0} / 0xFF;  // 0x01 in every byte.
constexpr Word kHighBits = kLowBits << 7;   // 0x80 in every byte.

// A probe scans up to this many bytes a word at a time for the next byte that changes. A run
// without one this long is left to memchr, which is faster over long runs.
constexpr std::size_t kProbeSize = 8 * kWordSize;

// The staged bytes are written out once less than this is free, so that each write is large.
constexpr std::size_t kMinFree = 4096;
// Room kept free for the whole words that a probe stores beyond the output it has settled.
constexpr std::size_t kStoreSlack = kProbeSize + 2 * kWordSize;

// With the CR LF line end, a stretch at least this long without CR goes through the rule that
// looks for LF alone, which is cheaper than the one that looks for CR too.
constexpr std::size_t kCrFreeRunSize = 256;
// The rule that looks for CR and LF runs at most this far before the next CR is looked for anew.
constexpr std::size_t kCrLfWindow = std::size_t{16} * 1024;

// Finds the first `byte` in [begin, end), or returns `end`.
const char* FindByte(const char* begin, const char* end, char byte) {
  if (begin == end) return end;
  const void* found = std::memchr(begin, byte, static_cast<std::size_t>(end - begin));
  return found != nullptr ? static_cast<const char*>(found) : end;
}

// The word at `bytes`, its first byte in the lowest bits whatever the machine's byte order.
// Compilers make this one load on a little-endian machine.
Word LoadWord(const char* bytes) {
  unsigned char loaded[kWordSize];
  std::memcpy(loaded, bytes, kWordSize);
  Word word = 0;
  for (std::size_t i = 0; i < kWordSize; ++i) word |= Word{loaded[i]} << (8 * i);
  return word;
}

// Copies the word at `from` to `to` and returns it as LoadWord does, with one load.
Word CopyWord(char* to, const char* from) {
  Word word = LoadWord(from);
  std::memcpy(to, from, kWordSize);
  return word;
}

// Marks bytes of `word` below `limit` (1 to 0x80) cheaply: sets the high bit of the first byte
// below `limit` and of no byte before it but bytes from 0x80 + `limit` up; bytes after it may be
// marked too (it borrows from the next one). 0 when no byte is below `limit` and none is that high.
Word RoughMarksBelow(Word word, unsigned char limit) {
  return (word - kLowBits * limit) & kHighBits;
}

// Marks bytes of `word` below `limit` (1 to 0x80): the first one below `limit` is the first
// marked; bytes after it may be marked too. 0 when no byte is below `limit`.
Word MarksBelow(Word word, unsigned char limit) { return RoughMarksBelow(word, limit) & ~word; }

// The bytes of `word` XOR `byte` in each byte: those that equal `byte` become 0.
Word Differences(Word word, char byte) {
  return word ^ (kLowBits * static_cast<unsigned char>(byte));
}

// The index in its word of the byte whose mark is the lowest set bit of `marks` (not 0).
std::size_t FirstMarked(Word marks) {
  return static_cast<std::size_t>(static_cast<unsigned>(__builtin_ctzll(marks)) >> 3);
}

// What a rule did with the input at a byte that changes: the input bytes it took and the bytes
// it put in the output. (cppcheck, which does not follow the templates that use the members of
// this and of Position, takes them for unused.)
struct Step {
  // cppcheck-suppress unusedStructMember
  std::size_t taken;
  // cppcheck-suppress unusedStructMember
  std::size_t put;
};

// The rules that say which bytes change and how. Each has Suspects (a cheap first look at a
// word, by RoughMarksBelow: the first byte that changes is marked, and no byte before it but
// bytes that do not change, which are few), Marks (the word's marks, by MarksBelow, in which
// the first byte that changes is the first marked), Changes (whether a byte changes), Find (the
// first byte that changes in a range, by memchr) and Put (writes the output for the byte that
// changes at `in`, which may look at the byte after it before `end`, at `out`; it may write two
// bytes at `out` whatever it puts).

// The LF line end: every CR goes, alone or before an LF; all else passes unchanged.
struct DropCarriageReturns {
  static Word Suspects(Word word) { return RoughMarksBelow(Differences(word, kCarriageReturn), 1); }
  static Word Marks(Word word) { return MarksBelow(Differences(word, kCarriageReturn), 1); }
  static bool Changes(char byte) { return byte == kCarriageReturn; }
  static const char* Find(const char* begin, const char* end) {
    return FindByte(begin, end, kCarriageReturn);
  }
  static Step Put(const char*, const char*, char*) { return {1, 0}; }
};

// The CR LF line end over a stretch without CR: every LF becomes CR LF.
struct InsertCarriageReturns {
  static Word Suspects(Word word) { return RoughMarksBelow(Differences(word, kLineFeed), 1); }
  static Word Marks(Word word) { return MarksBelow(Differences(word, kLineFeed), 1); }
  static bool Changes(char byte) { return byte == kLineFeed; }
  static const char* Find(const char* begin, const char* end) {
    return FindByte(begin, end, kLineFeed);
  }
  static Step Put(const char*, const char*, char* out) {
    out[0] = kCarriageReturn;
    out[1] = kLineFeed;
    return {1, 2};
  }
};

// The CR LF line end anywhere: a CR LF pair stays, a bare LF becomes CR LF and any other CR goes.
// A CR at `end` goes too; if an LF follows it, that LF becomes CR LF, which is the same output.
// The first look marks every byte up to CR (0x0D), LF and tab among them.
struct KeepCrLfPairs {
  static Word Suspects(Word word) { return RoughMarksBelow(word, kCarriageReturn + 1); }
  static Word Marks(Word word) {
    return MarksBelow(Differences(word, kCarriageReturn), 1) |
           MarksBelow(Differences(word, kLineFeed), 1);
  }
  static bool Changes(char byte) { return byte == kCarriageReturn || byte == kLineFeed; }
  static const char* Find(const char* begin, const char* end) {
    return FindByte(begin, FindByte(begin, end, kLineFeed), kCarriageReturn);
  }
  static Step Put(const char* in, const char* end, char* out) {
    out[0] = kCarriageReturn;
    out[1] = kLineFeed;
    if (*in == kLineFeed) return {1, 2};
    if (end - in >= 2 && in[1] == kLineFeed) return {2, 2};
    return {1, 0};
  }
};

// A point of the work: the next input byte and the next output byte.
struct Position {
  // cppcheck-suppress unusedStructMember
  const char* in;
  // cppcheck-suppress unusedStructMember
  char* out;
};

// One word of a probe, at `kOffset` from where the probe began: copies the word to the output
// and, when a byte in it changes, puts that byte's output and moves `at` past it. Each word of
// the probe has code of its own, so that the offset is a constant. Returns whether a byte
// changed in this word or a later one of the probe.
template <typename Rule, std::size_t kOffset>
[[gnu::always_inline]] inline bool ProbeWord(Position& at) {
  Word suspects = Rule::Suspects(CopyWord(at.out + kOffset, at.in + kOffset));
  if (suspects != 0) {
    std::size_t changed = kOffset + FirstMarked(suspects);
    // The first suspect is the byte that changes unless a byte from 0x80 up came before it; only
    // then are the word's marks worked out (from the word loaded again: the way that finds no
    // suspect then needs no copy of it).
    if (!Rule::Changes(at.in[changed])) {
      Word marks = Rule::Marks(LoadWord(at.in + kOffset));
      changed = marks != 0 ? kOffset + FirstMarked(marks) : kProbeSize;
    }
    if (changed != kProbeSize) {
      // A probe begins more than kProbeSize bytes before the end, so the byte after the one
      // that changes is there to look at.
      Step step = Rule::Put(at.in + changed, at.in + kProbeSize + 1, at.out + changed);
      at.in += changed + step.taken;
      at.out += changed + step.put;
      return true;
    }
  }
  if constexpr (kOffset + kWordSize < kProbeSize) {
    return ProbeWord<Rule, kOffset + kWordSize>(at);
  } else {
    return false;
  }
}

// Puts the output of the input from `at` up to `end` under `Rule` at `at`'s output, as long as
// the bytes that change come less than kProbeSize apart. Whole words are copied ahead of the
// scan and the byte that changes is written over, so that a short line costs a few word steps.
// Returns where it stopped: at `end`, or before a run of at least kProbeSize bytes that pass
// unchanged, which the output then does not hold yet. The output may take twice the input, and
// stores reach kStoreSlack beyond it.
template <typename Rule>
Position StageShortRuns(Position at, const char* end) {
  // A probe moves at most kProbeSize + 1 bytes on and needs kProbeSize + 1 bytes before `end`,
  // so four probes in a row stay inside when the first begins this far before it; one check
  // then serves four short lines.
  constexpr std::size_t kFourProbes = 4 * (kProbeSize + 1);
  if (static_cast<std::size_t>(end - at.in) >= kFourProbes) {
    const char* last_four = end - kFourProbes;
    while (at.in <= last_four) {
      if (!ProbeWord<Rule, 0>(at) || !ProbeWord<Rule, 0>(at) || !ProbeWord<Rule, 0>(at) ||
          !ProbeWord<Rule, 0>(at)) {
        return at;
      }
    }
  }
  while (static_cast<std::size_t>(end - at.in) > kProbeSize) {
    if (!ProbeWord<Rule, 0>(at)) return at;
  }
  // At most kProbeSize bytes are left: a word at a time, then a byte at a time.
  while (static_cast<std::size_t>(end - at.in) >= kWordSize) {
    Word word = CopyWord(at.out, at.in);
    Word marks = Rule::Marks(word);
    std::size_t changed = marks != 0 ? FirstMarked(marks) : kWordSize;
    if (changed == kWordSize) {
      at.in += kWordSize;
      at.out += kWordSize;
      continue;
    }
    Step step = Rule::Put(at.in + changed, end, at.out + changed);
    at.in += changed + step.taken;
    at.out += changed + step.put;
  }
  while (at.in < end) {
    if (!Rule::Changes(*at.in)) {
      *at.out++ = *at.in++;
      continue;
    }
    Step step = Rule::Put(at.in, end, at.out);
    at.in += step.taken;
    at.out += step.put;
  }
  return at;
}

}  // namespace

// The input still to normalise and the sink it goes to.
struct TextEngine::Cursor {
  const char* in;
  ByteSink& sink;
};

TextEngine::TextEngine(LineEnd line_end) : line_end_(line_end), staging_(new char[kStagingSize]) {}

bool TextEngine::PassesUnchanged(std::string_view bytes, LineEnd line_end) {
  const char* end = bytes.data() + bytes.size();
  return line_end == LineEnd::kLf && FindByte(bytes.data(), end, kCarriageReturn) == end &&
         FindByte(bytes.data(), end, kEndOfText) == end;
}

TextEngine::~TextEngine() = default;

int TextEngine::Feed(std::string_view block, ByteSink& sink) {
  if (failure_ != 0 || ended_ || block.empty()) return failure_;
  const char* begin = block.data();
  const char* end = begin + block.size();
  const char* stop = FindByte(begin, end, kEndOfText);
  ended_ = stop != end;
  if (stop == begin) return 0;
  line_open_ = stop[-1] != kLineFeed;
  Cursor cursor{begin, sink};
  if (line_end_ == LineEnd::kLf) {
    Normalise<DropCarriageReturns>(cursor, stop);
  } else {
    NormaliseForCrLf(cursor, stop);
  }
  return failure_;
}

int TextEngine::Finish(ByteSink& sink) {
  if (failure_ != 0) return failure_;
  ended_ = true;
  if (line_open_) {
    line_open_ = false;
    PutLineEnd(sink);
  }
  WriteStaged(sink);
  return failure_;
}

int TextEngine::Flush(ByteSink& sink) {
  WriteStaged(sink);
  return failure_;
}

template <typename Rule>
void TextEngine::Normalise(Cursor& cursor, const char* end) {
  while (cursor.in < end && failure_ == 0) {
    if (kStagingSize - staged_ < kMinFree) {
      WriteStaged(cursor.sink);
      continue;
    }
    // A stretch whose output fits in the free room whatever it holds.
    std::size_t room = (kStagingSize - staged_ - kStoreSlack) / 2;
    const char* stretch_end = cursor.in + std::min(room, static_cast<std::size_t>(end - cursor.in));
    Position position = StageShortRuns<Rule>({cursor.in, staging_.get() + staged_}, stretch_end);
    cursor.in = position.in;
    staged_ = static_cast<std::size_t>(position.out - staging_.get());
    if (cursor.in != stretch_end) PassRun(cursor, Rule::Find(cursor.in + kProbeSize, end));
  }
}

void TextEngine::NormaliseForCrLf(Cursor& cursor, const char* end) {
  while (cursor.in < end && failure_ == 0) {
    const char* carriage_return = FindByte(cursor.in, end, kCarriageReturn);
    if (static_cast<std::size_t>(carriage_return - cursor.in) >= kCrFreeRunSize) {
      Normalise<InsertCarriageReturns>(cursor, carriage_return);
    } else {
      std::size_t window = std::min(kCrLfWindow, static_cast<std::size_t>(end - cursor.in));
      Normalise<KeepCrLfPairs>(cursor, cursor.in + window);
    }
  }
}

void TextEngine::PassRun(Cursor& cursor, const char* run_end) {
  std::string_view run(cursor.in, static_cast<std::size_t>(run_end - cursor.in));
  cursor.in = run_end;
  if (run.size() >= kDirectRunSize) {
    WriteStaged(cursor.sink);
    WriteDirect(run, cursor.sink);
    return;
  }
  if (kStagingSize - staged_ < run.size()) WriteStaged(cursor.sink);
  std::memcpy(staging_.get() + staged_, run.data(), run.size());
  staged_ += run.size();
}

void TextEngine::PutLineEnd(ByteSink& sink) {
  std::string_view line_end = LineEndBytes(line_end_);
  if (kStagingSize - staged_ < line_end.size()) WriteStaged(sink);
  std::memcpy(staging_.get() + staged_, line_end.data(), line_end.size());
  staged_ += line_end.size();
}

void TextEngine::WriteStaged(ByteSink& sink) {
  std::size_t count = staged_;
  staged_ = 0;
  if (count > 0) WriteDirect(std::string_view(staging_.get(), count), sink);
}

void TextEngine::WriteDirect(std::string_view bytes, ByteSink& sink) {
  if (failure_ == 0) failure_ = sink.Write(bytes);
}

}  // namespace firstline
