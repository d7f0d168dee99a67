/*
 * Filters a folder's names by a wildcard pattern and sorts those that are left. NamesMatching
 * tests the upper-case form of an entry through LongNameMatches, which applies the extension rules
 * and leaves the comparison of characters to Matches, but it returns the name as listed. No case
 * is folded here, so a lower-case letter in the pattern would match no upper-case one.
 */
#include "wildcard.h"

#include <algorithm>

namespace firstline {
namespace {

constexpr std::u16string_view kAnyExtension = u".*";

bool EndsWith(std::u16string_view text, std::u16string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// `text` without the dots at its end.
std::u16string_view WithoutEndDots(std::u16string_view text) {
  std::size_t end = text.find_last_not_of(u'.');
  return text.substr(0, end == std::u16string_view::npos ? 0 : end + 1);
}

// True when `pattern` holds one dot, at its end: it stands for names without an extension.
bool AsksForNoExtension(std::u16string_view pattern) {
  return pattern.size() > 1 && pattern.find(u'.') == pattern.size() - 1;
}

}  // namespace

bool Matches(std::u16string_view pattern, std::u16string_view name) {
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t star = std::u16string_view::npos;
  std::size_t resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      star = p++;
      resume = n;
    } else if (star != std::u16string_view::npos) {
      // On a mismatch the latest * takes one more character and matching restarts behind it: *AB
      // against AAB fails at the second A, then succeeds from index 1. Earlier stars need no
      // retry, since the latest can take in whatever they would.
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

bool LongNameMatches(std::u16string_view pattern, std::u16string_view name) {
  if (AsksForNoExtension(pattern)) {
    std::u16string_view bare = WithoutEndDots(name);
    return bare.find(u'.') == std::u16string_view::npos &&
           Matches(pattern.substr(0, pattern.size() - 1), bare);
  }
  if (Matches(pattern, name)) return true;
  // The length test keeps a bare .* from being cut to an empty pattern, which matches only an
  // empty name.
  return pattern.size() > kAnyExtension.size() && EndsWith(pattern, kAnyExtension) &&
         Matches(pattern.substr(0, pattern.size() - kAnyExtension.size()), name);
}

std::vector<std::u16string> NamesMatching(std::u16string_view pattern,
                                          const std::vector<ListedName>& listed,
                                          CaseBlindOrder order) {
  std::vector<std::u16string> names;
  for (const ListedName& entry : listed) {
    if (LongNameMatches(pattern, entry.upper)) names.push_back(entry.name);
  }
  std::sort(names.begin(), names.end(), [order](const std::u16string& a, const std::u16string& b) {
    int compared = order(a, b);
    // Breaking ties by code units keeps the result independent of the order of the listing.
    return compared == 0 ? a < b : compared < 0;
  });
  return names;
}

bool EndsInDotOrBlank(std::u16string_view name) {
  return !name.empty() && (name.back() == u'.' || name.back() == u' ');
}

}  // namespace firstline
