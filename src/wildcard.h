// Which names a Windows file argument's wildcards stand for, and in what order, as the command
// prompt's own commands take them: the portable half of the expansion. The system's half, the
// listing of a folder, upper-casing names and comparing them without regard to case, stays in
// the platform layer, which hands the names in already upper-cased and the comparison as a
// function.
#ifndef FIRSTLINE_WILDCARD_H_
#define FIRSTLINE_WILDCARD_H_

#include <string>
#include <string_view>
#include <vector>

namespace firstline {

/// True when `name` matches `pattern`, both in upper case: * stands for any characters, ? for
/// exactly one, and any other character for itself.
bool Matches(std::u16string_view pattern, std::u16string_view name);

/// True when the long name `name` matches `pattern`, both in upper case, as the command prompt's
/// own commands match it: as Matches does; a pattern ending in ".*" also matches a name without
/// that extension (a.* matches a); and a pattern whose one dot is its last character stands for
/// the names without an extension, those with no dot but at their end, that match the pattern
/// before its dot (*. matches Makefile and README., not a.pl).
bool LongNameMatches(std::u16string_view pattern, std::u16string_view name);

/// A file's long name as a folder's listing gives it, beside the same name in upper case as the
/// system compares names.
struct ListedName {
  /// The name as listed.
  std::u16string name;
  /// The name upper-cased by the system.
  std::u16string upper;
};

/// How the system orders two names without regard to case: negative, zero or positive as `a`
/// comes before, with or after `b`.
using CaseBlindOrder = int (*)(std::u16string_view a, std::u16string_view b);

/// The names of `listed` that the upper-case `pattern` stands for (LongNameMatches), in the order
/// Windows shows names: by `order`, and names it finds equal by their code units.
std::vector<std::u16string> NamesMatching(std::u16string_view pattern,
                                          const std::vector<ListedName>& listed,
                                          CaseBlindOrder order);

/// True when `name` ends in a dot or a blank, which the system drops from a path not given in
/// the \\?\ form: such a name is reached by that form alone.
bool EndsInDotOrBlank(std::u16string_view name);

}  // namespace firstline

#endif  // FIRSTLINE_WILDCARD_H_
