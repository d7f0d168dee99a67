#include "arguments.h"

#include <algorithm>

#include "platform.h"

namespace firstline {
namespace {

constexpr char kQuote = '"';

bool IsSeparator(char byte) {
  auto value = static_cast<unsigned char>(byte);
  return value >= 0x01 && value <= 0x20;
}

// Steps past separators.
std::size_t SkipToToken(std::string_view line, std::size_t pos) {
  while (pos < line.size() && IsSeparator(line[pos])) ++pos;
  return pos;
}

// Reads the token that starts at `*pos` and steps past it.
std::string ReadToken(std::string_view line, std::size_t* pos) {
  std::string token;
  bool quoted = false;
  while (*pos < line.size()) {
    char byte = line[*pos];
    if (byte == kQuote) {
      quoted = !quoted;
      ++*pos;
      continue;
    }
    if (!quoted && IsSeparator(byte)) break;
    token.push_back(byte);
    ++*pos;
  }
  return token;
}

// The tokens of the process's command line, fetched afresh. Arguments that arrive split stand
// for one token each, an empty one included.
std::vector<std::string> Tokens() {
  platform::CommandLine line = platform::GetProcessCommandLine();
  return line.is_raw ? SplitCommandLine(line.raw) : std::move(line.tokens);
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> tokens;
  std::size_t pos = 0;
  for (pos = SkipToToken(line, pos); pos < line.size(); pos = SkipToToken(line, pos)) {
    tokens.push_back(ReadToken(line, &pos));
  }
  return tokens;
}

std::optional<std::string> Argument(int n) {
  std::vector<std::string> tokens = Tokens();
  if (n < 0 || static_cast<std::size_t>(n) >= tokens.size()) return std::nullopt;
  return std::move(tokens[static_cast<std::size_t>(n)]);
}

std::vector<std::string> ArgumentsFrom(int first) {
  std::vector<std::string> tokens = Tokens();
  auto start = static_cast<std::size_t>(std::max(first, 0));
  tokens.erase(tokens.begin(),
               tokens.begin() + static_cast<std::ptrdiff_t>(std::min(start, tokens.size())));
  return tokens;
}

}  // namespace firstline
