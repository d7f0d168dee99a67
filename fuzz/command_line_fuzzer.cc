// Fuzzes the splitting of a raw command line, stepped through as Shift_JIS: the tokens must be
// those of an independent reference splitter, none empty and none holding a double quote
// character, and they must be taken from the line in order without overlapping.
//
// Input: the raw command line.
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

bool IsShiftJisLeadByte(char byte) {
  auto value = static_cast<unsigned char>(byte);
  return (value >= 0x81 && value <= 0x9F) || (value >= 0xE0 && value <= 0xFC);
}

// A Shift_JIS lead byte takes the next byte with it, whatever that byte is.
std::size_t ShiftJisStep(std::string_view text, std::size_t pos) {
  return IsShiftJisLeadByte(text[pos]) ? 2 : 1;
}

// The character of `line` at `pos`, cut short where a lead byte is the line's last byte.
std::string_view CharacterAt(std::string_view line, std::size_t pos) {
  return line.substr(pos, ShiftJisStep(line, pos));
}

bool IsBlank(std::string_view character) {
  if (character.size() != 1) return false;
  auto value = static_cast<unsigned char>(character[0]);
  return value >= 0x01 && value <= 0x20;
}

bool IsQuote(std::string_view character) { return character == std::string_view(&kQuote, 1); }

// The reference splitter: one pass over the characters with two flags, whether a token has
// begun and whether a quoted stretch is open. Blanks and "" pairs before a token are skipped;
// a blank outside quotes ends it; quotes are dropped; splitting stops at the first empty token.
std::vector<std::string> ReferenceSplit(std::string_view line) {
  std::vector<std::string> tokens;
  std::string token;
  bool in_token = false;
  bool quoted = false;
  for (std::size_t pos = 0; pos < line.size();) {
    std::string_view character = CharacterAt(line, pos);
    pos += character.size();
    if (!in_token && IsBlank(character)) continue;
    if (!in_token && IsQuote(character) && pos < line.size() && line[pos] == kQuote) {
      ++pos;
      continue;
    }
    in_token = true;
    if (IsQuote(character)) {
      quoted = !quoted;
    } else if (!quoted && IsBlank(character)) {
      if (token.empty()) return tokens;
      tokens.push_back(std::move(token));
      token.clear();
      in_token = false;
    } else {
      token.append(character);
    }
  }
  if (!token.empty()) tokens.push_back(std::move(token));
  return tokens;
}

// True when some character of `token` is a double quote; a quote byte that is the second byte
// of a double-byte character does not count.
bool HoldsQuoteCharacter(std::string_view token) {
  for (std::size_t pos = 0; pos < token.size();) {
    std::string_view character = CharacterAt(token, pos);
    if (IsQuote(character)) return true;
    pos += character.size();
  }
  return false;
}

// True when every token is a subsequence of the line, each one after the end of the previous
// one: the splitter only drops bytes, and never takes a byte twice.
bool TakenInOrder(const std::vector<std::string>& tokens, std::string_view line) {
  std::size_t pos = 0;
  for (const std::string& token : tokens) {
    for (char byte : token) {
      pos = line.find(byte, pos);
      if (pos == std::string_view::npos) return false;
      ++pos;
    }
  }
  return true;
}

void CheckSplit(std::string_view line) {
  // `line` is libFuzzer's own buffer of exactly the input's size: a read past its end is
  // caught by AddressSanitizer.
  std::vector<std::string> tokens = SplitCommandLine(line, ShiftJisStep);
  Require(tokens == ReferenceSplit(line), "the tokens differ from the reference splitter");
  for (const std::string& token : tokens) {
    Require(!token.empty(), "a token is empty");
    Require(!HoldsQuoteCharacter(token), "a token holds a double quote");
  }
  Require(TakenInOrder(tokens, line), "the tokens are not taken from the line in order");
  // Bytes after the line's end, which would open a quote, a double-byte character or another
  // token, must not change the split.
  std::string followed(line);
  followed.append("\"\x81 x");
  std::vector<std::string> again =
      SplitCommandLine(std::string_view(followed).substr(0, line.size()), ShiftJisStep);
  Require(again == tokens, "bytes after the line's end changed the split");
}

}  // namespace
}  // namespace firstline::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  firstline::fuzz::CheckSplit(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
