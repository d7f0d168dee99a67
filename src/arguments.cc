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

// Steps past separators and "" pairs, in any mix.
std::size_t SkipToToken(std::string_view line, std::size_t pos) {
  for (;;) {
    if (pos < line.size() && IsSeparator(line[pos])) {
      ++pos;
    } else if (pos + 1 < line.size() && line[pos] == kQuote && line[pos + 1] == kQuote) {
      pos += 2;
    } else {
      return pos;
    }
  }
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

// Arguments that arrive split stand for one token each; an empty one is skipped as a "" pair
// would be, and the later ones move up. The program path stays first. The list is thinned where
// it is, so that a long one is held once.
std::vector<std::string> DropEmptyArguments(std::vector<std::string> given) {
  if (given.empty()) return given;
  given.erase(std::remove_if(given.begin() + 1, given.end(),
                             [](const std::string& argument) { return argument.empty(); }),
              given.end());
  return given;
}

// The tokens of the process's command line, fetched afresh.
std::vector<std::string> Tokens() {
  platform::CommandLine line = platform::GetProcessCommandLine();
  return line.is_raw ? SplitCommandLine(line.raw) : DropEmptyArguments(std::move(line.tokens));
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> tokens;
  std::size_t pos = 0;
  for (;;) {
    pos = SkipToToken(line, pos);
    std::string token = ReadToken(line, &pos);
    if (token.empty()) return tokens;
    tokens.push_back(std::move(token));
  }
}

std::string Argument(int n) {
  std::vector<std::string> tokens = Tokens();
  return n >= 0 && static_cast<std::size_t>(n) < tokens.size() ? tokens[n] : std::string();
}

std::vector<std::string> ArgumentsFrom(int first) {
  std::vector<std::string> tokens = Tokens();
  auto start = static_cast<std::size_t>(std::max(first, 0));
  tokens.erase(tokens.begin(),
               tokens.begin() + static_cast<std::ptrdiff_t>(std::min(start, tokens.size())));
  return tokens;
}

}  // namespace firstline
