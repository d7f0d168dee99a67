// The line end that firstline writes after each line of text: the one type that the text
// engine, the line streams and the platform's choice of line end share.
#ifndef FIRSTLINE_LINE_END_H_
#define FIRSTLINE_LINE_END_H_

#include <string_view>

namespace firstline {

/// A line end: LF alone, or CR LF.
enum class LineEnd { kLf, kCrLf };

/// The bytes of `line_end`.
constexpr std::string_view LineEndBytes(LineEnd line_end) {
  return line_end == LineEnd::kLf ? "\n" : "\r\n";
}

}  // namespace firstline

#endif  // FIRSTLINE_LINE_END_H_
