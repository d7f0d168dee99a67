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
std::string ReadToken(std::string_view line, std::size_t* pos, CharacterStepper step) {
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
    std::size_t length = std::min(step(line, *pos), line.size() - *pos);
    token.append(line.substr(*pos, length));
    *pos += length;
  }
  return token;
}

// Arguments that arrive split stand for one token each; an empty one is skipped as a "" pair
// would be, and the later ones move up. The program path stays first.
std::vector<std::string> DropEmptyArguments(const std::vector<std::string>& given) {
  std::vector<std::string> tokens;
  for (std::size_t i = 0; i < given.size(); ++i) {
    if (i == 0 || !given[i].empty()) tokens.push_back(given[i]);
  }
  return tokens;
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view line, CharacterStepper step) {
  std::vector<std::string> tokens;
  std::size_t pos = 0;
  for (;;) {
    pos = SkipToToken(line, pos);
    std::string token = ReadToken(line, &pos, step);
    if (token.empty()) return tokens;
    tokens.push_back(std::move(token));
  }
}

std::string Argument(int n) {
  platform::CommandLine line = platform::GetProcessCommandLine();
  std::vector<std::string> tokens = line.is_raw
                                        ? SplitCommandLine(line.raw, platform::CharacterLength)
                                        : DropEmptyArguments(line.tokens);
  return n >= 0 && static_cast<std::size_t>(n) < tokens.size() ? tokens[n] : std::string();
}

}  // namespace firstline
