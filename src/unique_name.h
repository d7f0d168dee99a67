// The names of the files a replacement makes beside the file it replaces: the file's own name,
// cut to kStemLimit bytes, with a mark of what the new file holds and characters no one can
// guess, tried kNameAttempts times. Users and documents rely on the three forms:
// ".NAME.xxxxxx" for the new content, "NAME.old-xxxxxx" for a copy of the old content and
// "NAME~xxxxxxxx" for the backup name of the Windows replace call. Below the platform layer: the
// random number comes from the caller.
#ifndef FIRSTLINE_UNIQUE_NAME_H_
#define FIRSTLINE_UNIQUE_NAME_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace firstline {

/// Which of the three forms a new name takes.
enum class NameForm {
  /// ".NAME.xxxxxx": the new content, hidden until it takes the file's place.
  kNewContent,
  /// "NAME.old-xxxxxx": a copy of the old content, for the user to find.
  kOldContent,
  /// "NAME~xxxxxxxx": where the Windows replace call puts the file it replaces.
  kBackup,
};

/// How many names are tried for one new file before giving up.
inline constexpr int kNameAttempts = 16;

/// The most bytes of the file's own name that a new name keeps, so that it stays within the
/// systems' limit of 255 bytes for a name.
inline constexpr std::size_t kStemLimit = 200;

/// The new name of form `form` for a file named `name`, made unpredictable by `number`: six
/// characters of 0-9a-z (the lowest digit of base 36 first) or, for kBackup, eight hexadecimal
/// digits.
std::string UniqueName(std::string_view name, NameForm form, std::uint32_t number);

/// Hands `create` new names of form `form` for the file named `name`, each made with a fresh
/// `number()`, until it answers anything but kFileExists or kNameAttempts names were tried, and
/// returns its last answer. `create` takes over the name it is handed.
int CreateUnderUniqueName(std::string_view name, NameForm form,
                          const std::function<std::uint32_t()>& number,
                          const std::function<int(std::string name)>& create);

}  // namespace firstline

#endif  // FIRSTLINE_UNIQUE_NAME_H_
