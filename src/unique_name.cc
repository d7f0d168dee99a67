/*
 * Builds sibling names from a shortened stem and a number, and has the caller's function create
 * something under one, drawing another number as long as the name is taken.
 */
#include "unique_name.h"

#include <cstdio>

#include "error_codes.h"
#include "utf8.h"

namespace firstline {
namespace {

// Six characters of those that every file system tells apart, from `number`.
std::string Base36Characters(std::uint32_t number) {
  constexpr char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  constexpr std::uint32_t kBase = sizeof kAlphabet - 1;
  // Least significant digit first, padded with zeros: 37 gives "110000". Six digits hold 36^6 =
  // 2176782336 values, so larger numbers wrap round and share names with smaller ones.
  std::string characters(6, '0');
  for (char& character : characters) {
    character = kAlphabet[number % kBase];
    number /= kBase;
  }
  return characters;
}

// `number` as eight hexadecimal digits.
std::string HexadecimalDigits(std::uint32_t number) {
  // Eight digits and the terminating NUL.
  char digits[9];
  (void)std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(number));
  return digits;
}

}  // namespace

std::string UniqueName(std::string_view name, NameForm form, std::uint32_t number) {
  // Only the stem is cut, so the number always stays whole in the name.
  std::string stem(name.substr(0, Utf8CutLength(name, kStemLimit)));
  switch (form) {
    case NameForm::kNewContent:
      return "." + stem + "." + Base36Characters(number);
    case NameForm::kOldContent:
      return stem + ".old-" + Base36Characters(number);
    case NameForm::kBackup:
      break;
  }
  return stem + "~" + HexadecimalDigits(number);
}

int CreateUnderUniqueName(std::string_view name, NameForm form,
                          const std::function<std::uint32_t()>& number,
                          const std::function<int(std::string name)>& create) {
  // Starting from kFileExists lets the loop begin; any other result, success or failure, ends it
  // at once.
  int error = kFileExists;
  for (int attempt = 0; attempt < kNameAttempts && error == kFileExists; ++attempt) {
    error = create(UniqueName(name, form, number()));
  }
  return error;
}

}  // namespace firstline
