// The one table of text cases: bytes as a file or standard input holds them, and the lines they
// read as. Every way firstline reads text runs through it: the text engine block by block, and
// the line reader's answers, first line and rest of the file.
#ifndef FIRSTLINE_TESTS_TEXT_CASES_H_
#define FIRSTLINE_TESTS_TEXT_CASES_H_

#include <string>
#include <string_view>
#include <vector>

#include "line_end.h"

namespace firstline::test {

/// Bytes of a text and the lines they read as.
struct TextCase {
  /// The name that stands for the case in failure messages.
  const char* name;
  /// The bytes of the text.
  std::string input;
  /// The lines, each followed by LF; no line holds another LF, nor any CR.
  std::string lines;
};

/// The cases. Each holds under every block size, so that small blocks put every CR LF pair,
/// lone CR and Ctrl-Z across a block boundary; the long ones take the engine's word-at-a-time
/// and straight-from-the-block ways.
extern const std::vector<TextCase> kTextCases;

/// `lines` (each followed by LF) as a list, without their LFs.
std::vector<std::string> SplitLines(std::string_view lines);

/// `lines` (each followed by LF) with `line_end` in place of each LF. (The type is named in full:
/// test_support.h has a function of its name in this namespace.)
std::string WithLineEnd(std::string_view lines, firstline::LineEnd line_end);

/// `part` `count` times over.
std::string Repeat(std::string_view part, std::size_t count);

}  // namespace firstline::test

#endif  // FIRSTLINE_TESTS_TEXT_CASES_H_
