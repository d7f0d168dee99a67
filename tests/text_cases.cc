/*
 * Pairs raw input bytes with the lines they should read as, and supplies the helpers that build
 * and reshape such texts. In the table both LF and CR LF end a line, other CRs vanish, Ctrl-Z cuts
 * off the rest, and an unfinished last line still gains its LF. Expected lines are stored with LF
 * alone, so one entry serves both line ends once WithLineEnd has converted it. The header's extern
 * declaration must come before the table, because a const object at namespace scope would
 * otherwise be local to this file.
 */
#include "text_cases.h"

namespace firstline::test {

// The table calls this while it is initialised, so it must not depend on other objects built at
// run time. A count of 0 gives an empty string.
std::string Repeat(std::string_view part, std::size_t count) {
  std::string repeated;
  for (std::size_t i = 0; i < count; ++i) repeated += part;
  return repeated;
}

// The letters a, b, c, x and y stand for themselves.
const std::vector<TextCase> kTextCases = {
    {"Empty", "", ""},
    {"CtrlZFirst",
     "\x1A"
     "abc\r\n",
     ""},
    {"LfLines", "a\nb\n", "a\nb\n"},
    {"CrLfLines", "a\r\nb\r\n", "a\nb\n"},
    {"LastLineWithoutEnd", "a\nb", "a\nb\n"},
    {"CrLfAloneIsAnEmptyLine", "\r\n", "\n"},
    {"EmptyLineAfterALine", "a\r\n\r\n", "a\n\n"},
    {"EmptyLines", "\n\r\n\n", "\n\n\n"},
    {"LoneCrDropped", "a\rb\r\n", "ab\n"},
    {"CrBeforeCrLf", "a\r\r\nb", "a\nb\n"},
    {"CrAtTheEnd", "a\r", "a\n"},
    {"CrAloneIsALine", "\r", "\n"},
    {"CrAfterTheLastLineEndIsALine", "a\n\r", "a\n\n"},
    {"LfCrIsTwoLineEnds", "a\n\rb\n", "a\nb\n"},
    {"CrRuns", "\r\r\ra\r\r\r\n\r\r", "a\n\n"},
    {"CtrlZInALine",
     "a\x1A"
     "b\r\nc\r\n",
     "a\n"},
    {"CtrlZAfterALineEnd",
     "a\r\n\x1A"
     "b",
     "a\n"},
    {"CtrlZAfterACr",
     "a\r\x1A"
     "\nb",
     "a\n"},
    {"CtrlZAfterACrAndALetter",
     "a\r\x1A"
     "b",
     "a\n"},
    {"CtrlZInALaterBlock", "line one\nline two\x1Aignored\nand more\x1A\n", "line one\nline two\n"},
    {"NulInALine", std::string("a\0b\r\n", 5), std::string("a\0b\n", 4)},
    {"NulKept", std::string("a\0b\r\n\0", 6), std::string("a\0b\n\0\n", 6)},
    {"HighBytesOfALine", "\x80\xFF\x83\x5C\n", "\x80\xFF\x83\x5C\n"},
    {"HighBytesKept", "\x80\xFF\x83\x5C\x8A\x8D\x9A\r\n\x0A\xE3\x81\x82",
     "\x80\xFF\x83\x5C\x8A\x8D\x9A\n\n\xE3\x81\x82\n"},
    {"ByteOrderMarkKept", "\xEF\xBB\xBF#!perl\r\nx", "\xEF\xBB\xBF#!perl\nx\n"},
    {"ControlBytesKept", "\t\x0B\x0C\x0E\x1B\x7F\r\n\n\x0B\x0B\r\x0E\n",
     "\t\x0B\x0C\x0E\x1B\x7F\n\n\x0B\x0B\x0E\n"},
    {"LineOf1000Bytes", std::string(1000, 'x'), std::string(1000, 'x') + "\n"},
    {"CrLfAcrossA128ByteBlock",
     std::string(127, 'x') + "\r\n" + std::string(127, 'y') + "\r" + "\r\n",
     std::string(127, 'x') + "\n" + std::string(127, 'y') + "\n"},
    {"ManyShortLfLines", Repeat("ab\n", 5000), Repeat("ab\n", 5000)},
    {"ManyShortCrLfLines", Repeat("abc\r\n", 5000), Repeat("abc\n", 5000)},
    {"ManyLoneCrs", Repeat("x\r", 3000) + "\n", Repeat("x", 3000) + "\n"},
    {"MixedLineEnds", Repeat("a\r\nbb\ncc\rc\r\r\n\n", 700), Repeat("a\nbb\nccc\n\n", 700)},
    {"TabsAndHighBytesInShortLines", Repeat("\tif ($x) {\r\n\t\t\x82\xA0\x82\xA2;\n}\r\n", 400),
     Repeat("\tif ($x) {\n\t\t\x82\xA0\x82\xA2;\n}\n", 400)},
    {"LongLines", Repeat(std::string(3000, 'x') + "\r\n" + std::string(100, 'y') + "\n", 3),
     Repeat(std::string(3000, 'x') + "\n" + std::string(100, 'y') + "\n", 3)},
    {"LongLineWithoutEnd", std::string(70000, 'z'), std::string(70000, 'z') + "\n"},
    {"LongLineEndsInCtrlZ", std::string(5000, 'z') + "\r\x1A" + Repeat("x\n", 9),
     std::string(5000, 'z') + "\n"},
    {"CrLfAfterLongRuns", Repeat(std::string(70, 'w') + "\r\n", 300) + "\r",
     Repeat(std::string(70, 'w') + "\n", 300) + "\n"},
    // The last byte of a 64 KiB block, the size the files are read in: a lone CR there, and a CR
    // LF pair across the boundary.
    {"LoneCrEndsA64KiBBlock", std::string(65535, 'x') + "\ry\n", std::string(65535, 'x') + "y\n"},
    {"CrLfAcrossA64KiBBlock", std::string(65535, 'x') + "\r\ny\r\n",
     std::string(65535, 'x') + "\ny\n"},
};

// Only text closed by an LF becomes an element: "a\n\n" gives "a" and "", an empty input gives no
// elements, and "a\nb" would lose its "b".
std::vector<std::string> SplitLines(std::string_view lines) {
  std::vector<std::string> split;
  for (std::size_t end = lines.find('\n'); end != std::string_view::npos; end = lines.find('\n')) {
    // Makes an owning copy, so the result does not depend on the caller's buffer.
    split.emplace_back(lines.substr(0, end));
    // Dropping the LF too lets the next search start at the following line; leaving it would find
    // the same LF forever.
    lines.remove_prefix(end + 1);
  }
  return split;
}

// Works byte by byte, so NULs and high bytes pass through unchanged. With CR LF, "a\nb\n" grows
// from 4 bytes to 6.
std::string WithLineEnd(std::string_view lines, firstline::LineEnd line_end) {
  std::string output;
  for (char byte : lines) {
    if (byte == '\n') {
      output += LineEndBytes(line_end);
    } else {
      output += byte;
    }
  }
  return output;
}

}  // namespace firstline::test
