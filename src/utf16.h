// UTF-16 as the Windows layer hands names and console text to the system, and UTF-8 as the
// program holds them. A lone surrogate, which a Windows name may hold, keeps its own three-byte
// form (WTF-8) in UTF-8, so that such a name survives the round trip; utf8.h decodes that form
// back to the surrogate.
#ifndef FIRSTLINE_UTF16_H_
#define FIRSTLINE_UTF16_H_

#include <string>
#include <string_view>

namespace firstline {

/// True when `unit` is a UTF-16 high (leading) surrogate, U+D800 to U+DBFF.
constexpr bool IsHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

/// True when `unit` is a UTF-16 low (trailing) surrogate, U+DC00 to U+DFFF.
constexpr bool IsLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

/// `wide` in UTF-8: each pair of surrogates as the character it stands for, a lone surrogate as
/// its own three bytes.
std::string Narrow(std::u16string_view wide);

/// `text` in UTF-16, the inverse of Narrow; a byte that starts no whole UTF-8 sequence becomes
/// U+FFFD, as DecodeUtf8 reads it.
std::u16string Widen(std::string_view text);

/// True when `wide` holds a surrogate that is not part of a pair, which no character set but
/// UTF-16 itself can hold.
bool HoldsLoneSurrogate(std::u16string_view wide);

}  // namespace firstline

#endif  // FIRSTLINE_UTF16_H_
