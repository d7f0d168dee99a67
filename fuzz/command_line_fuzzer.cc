// Fuzzes the splitting of a raw command line as the Windows build splits it, byte by byte: the
// tokens must be those of an independent reference splitter, none holding a double quote, taken
// from the line in order without overlapping, and only ASCII bytes (quotes and separators) may be
// dropped, so that no UTF-8 sequence of another character is ever cut.
//
// Input: the raw command line.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "arguments.h"
#include "fuzz_support.h"

namespace firstline::fuzz {
namespace {

constexpr char kQuote = '"';

bool IsBlank(char byte) {
  auto value = static_cast<unsigned char>(byte);
  return value >= 0x01 && value <= 0x20;
}

bool IsAscii(char byte) { return static_cast<unsigned char>(byte) < 0x80; }

// The reference splitter: one pass over the bytes with two flags, whether a token has begun and
// whether a quoted stretch is open. Blanks before a token are skipped; a blank outside quotes
// ends it; quotes are dropped, so that a token of quotes alone is empty.
std::vector<std::string> ReferenceSplit(std::string_view line) {
  std::vector<std::string> tokens;
  std::string token;
  bool in_token = false;
  bool quoted = false;
  for (char byte : line) {
    if (!in_token && IsBlank(byte)) continue;
    in_token = true;
    if (byte == kQuote) {
      quoted = !quoted;
    } else if (!quoted && IsBlank(byte)) {
      tokens.push_back(std::move(token));
      token.clear();
      in_token = false;
    } else {
      token.push_back(byte);
    }
  }
  if (in_token) tokens.push_back(std::move(token));
  return tokens;
}

// Where the bytes of the tokens end in the line, when every token is a subsequence of the line,
// each one after the end of the previous one: the splitter only drops bytes, and never takes a
// byte twice. npos when they are not taken so.
std::size_t EndOfTaking(const std::vector<std::string>& tokens, std::string_view line) {
  std::size_t pos = 0;
  for (const std::string& token : tokens) {
    for (char byte : token) {
      pos = line.find(byte, pos);
      if (pos == std::string_view::npos) return pos;
      ++pos;
    }
  }
  return pos;
}

std::size_t CountNonAscii(std::string_view bytes) {
  return static_cast<std::size_t>(
      std::count_if(bytes.begin(), bytes.end(), [](char byte) { return !IsAscii(byte); }));
}

void CheckSplit(std::string_view line) {
  // `line` is libFuzzer's own buffer of exactly the input's size: a read past its end is
  // caught by AddressSanitizer.
  std::vector<std::string> tokens = SplitCommandLine(line);
  Require(tokens == ReferenceSplit(line), "the tokens differ from the reference splitter");
  std::size_t non_ascii_taken = 0;
  for (const std::string& token : tokens) {
    Require(token.find(kQuote) == std::string::npos, "a token holds a double quote");
    non_ascii_taken += CountNonAscii(token);
  }
  std::size_t end = EndOfTaking(tokens, line);
  Require(end != std::string_view::npos, "the tokens are not taken from the line in order");
  Require(non_ascii_taken == CountNonAscii(line.substr(0, end)),
          "a byte of a multi-byte sequence was dropped");
  // Bytes after the line's end, which would open a quote or another token, must not change the
  // split.
  std::string followed(line);
  followed.append("\"\xE3 x");
  std::vector<std::string> again =
      SplitCommandLine(std::string_view(followed).substr(0, line.size()));
  Require(again == tokens, "bytes after the line's end changed the split");
}

}  // namespace
}  // namespace firstline::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  firstline::fuzz::CheckSplit(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
