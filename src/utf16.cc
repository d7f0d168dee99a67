/*
 * Converts text between UTF-16 and UTF-8 one character at a time, with Narrow and
 * HoldsLoneSurrogate sharing one pair test so that they agree on which surrogates stand alone.
 */
#include "utf16.h"

#include "utf8.h"

namespace firstline {
namespace {

// True when a high surrogate at `wide[i]` is followed by a low one: the two are one character.
bool PairStartsAt(std::u16string_view wide, std::size_t i) {
  return IsHighSurrogate(wide[i]) && i + 1 < wide.size() && IsLowSurrogate(wide[i + 1]);
}

}  // namespace

std::string Narrow(std::u16string_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    char32_t code = wide[i];
    // The ++i also steps past the low half, so that it is not encoded again: D83D DE00 gives
    // 0x10000 + 0xF400 + 0x200 = U+1F600.
    if (PairStartsAt(wide, i)) code = 0x10000 + ((code - 0xD800) << 10) + (wide[++i] - 0xDC00);
    AppendUtf8(code, &out);
  }
  return out;
}

std::u16string Widen(std::string_view text) {
  std::u16string wide;
  wide.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t code = DecodeUtf8(text, &pos);
    if (code >= 0x10000) {
      // Without 0x10000 at most 20 bits are left, ten for each half; the low half goes out through
      // the push_back below.
      code -= 0x10000;
      wide.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      code = 0xDC00 + (code & 0x3FF);
    }
    wide.push_back(static_cast<char16_t>(code));
  }
  return wide;
}

bool HoldsLoneSurrogate(std::u16string_view wide) {
  for (std::size_t i = 0; i < wide.size(); ++i) {
    if (PairStartsAt(wide, i)) {
      ++i;
    } else if (IsHighSurrogate(wide[i]) || IsLowSurrogate(wide[i])) {
      return true;
    }
  }
  return false;
}

}  // namespace firstline
