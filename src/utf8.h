// UTF-8 as firstline steps through it: the one decoder, its encoder, and where a UTF-8 text may
// be cut. The rules for bytes that are not UTF-8 are the same everywhere: a byte that starts no
// whole sequence, an overlong form (another spelling of a shorter character, such as E0 81 9C
// for a backslash) and a form past U+10FFFF included, stands for U+FFFD on its own, and the bytes
// after it are read afresh, so that no byte sequence reads as a character it does not spell. The
// three-byte form of a lone surrogate decodes to that surrogate (WTF-8), so that a Windows name
// holding one survives the round trip through UTF-8.
#ifndef FIRSTLINE_UTF8_H_
#define FIRSTLINE_UTF8_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace firstline {

/// What a byte that starts no whole UTF-8 sequence decodes to (U+FFFD).
inline constexpr char32_t kReplacementCharacter = 0xFFFD;

/// The length of the UTF-8 sequence that the byte `lead` starts: 1 for ASCII and for a byte that
/// starts none (a continuation byte, 0xC0, 0xC1, 0xF5 and above).
constexpr std::size_t Utf8SequenceLength(unsigned char lead) {
  if (lead >= 0xF0) return lead <= 0xF4 ? 4 : 1;
  if (lead >= 0xE0) return 3;
  return lead >= 0xC2 ? 2 : 1;
}

/// Decodes the character at `text[*pos]` and steps past it; a byte that starts no whole sequence
/// (an overlong form or one past U+10FFFF included) decodes to kReplacementCharacter and is
/// stepped past alone.
constexpr char32_t DecodeUtf8(std::string_view text, std::size_t* pos) {
  auto lead = static_cast<unsigned char>(text[*pos]);
  std::size_t length = Utf8SequenceLength(lead);
  if (length == 1 || *pos + length > text.size()) {
    ++*pos;
    return lead < 0x80 ? lead : kReplacementCharacter;
  }
  char32_t code = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    auto next = static_cast<unsigned char>(text[*pos + i]);
    if ((next & 0xC0) != 0x80) {
      ++*pos;
      return kReplacementCharacter;
    }
    code = (code << 6) | (next & 0x3F);
  }
  constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kShortest[length] || code > 0x10FFFF) {
    ++*pos;
    return kReplacementCharacter;
  }
  *pos += length;
  return code;
}

/// True when the `length` bytes that DecodeUtf8 stepped past to read `code` are well-formed
/// UTF-8: a character that is no surrogate. False for a byte read as kReplacementCharacter alone
/// and for a surrogate, which DecodeUtf8 reads for WTF-8's sake.
constexpr bool IsWellFormedUtf8(char32_t code, std::size_t length) {
  bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  return !surrogate && (code != kReplacementCharacter || length == 3);
}

/// Appends the UTF-8 form of the code point `code` to `*out`.
void AppendUtf8(char32_t code, std::string* out);

/// The length of the longest start of `text` of at most `limit` bytes that ends between two
/// characters, so that no character is cut.
std::size_t Utf8CutLength(std::string_view text, std::size_t limit);

}  // namespace firstline

#endif  // FIRSTLINE_UTF8_H_
