// Input for the text engine's measurements: a Perl-like script of short lines, as a matching
// file that the engine rewrites.
#ifndef FIRSTLINE_BENCH_PERL_LIKE_TEXT_H_
#define FIRSTLINE_BENCH_PERL_LIKE_TEXT_H_

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

namespace firstline::bench {

/// Exactly `size` bytes of Perl-like lines of about 15 bytes each (line end included), each
/// ended by `line_end`.
inline std::string PerlLikeText(std::size_t size, std::string_view line_end) {
  static const char* const kLines[] = {
      "use strict;",        "use warnings;",
      "my $count = 0;",     "sub count_lines {",
      "  my ($s) = @_;",    "  $count += $s;",
      "  return $count;",   "}",
      "# the main loop",    "for my $a (@ARGV) {",
      "  print \"$a\\n\";", "  next if /^#/;",
      "  count_lines(1);",  "}",
      "# counted",          "exit($count > 0 ? 0 : 1); # done",
  };

  std::string text;
  text.reserve(size + 64);
  for (std::size_t i = 0; text.size() < size; ++i) {
    text += kLines[i % std::size(kLines)];
    text += line_end;
  }
  text.resize(size);
  return text;
}

}  // namespace firstline::bench

#endif  // FIRSTLINE_BENCH_PERL_LIKE_TEXT_H_
