/*
 * Sorts the process's arguments into a request and, for help or version, prints fixed lines.
 * AnswerRequestForHelp passes the arguments to RequestOf, then writes what HelpLines or
 * VersionLines builds, line by line; false means that nothing was written. Help lines are views
 * into string literals, so they stay valid after the vector is built.
 */
#include "help.h"

#include "arguments.h"
#include "fixed_texts.h"
#include "standard_streams.h"
#include "version.h"

namespace firstline {
namespace {

constexpr std::string_view kHelpWord = "--help";
constexpr std::string_view kVersionWord = "--version";

// Appends the lines of the fixed text `text`, which are separated by LF, to `*lines`.
void AppendLines(std::string_view text, std::vector<std::string_view>* lines) {
  for (std::size_t start = 0;;) {
    std::size_t end = text.find('\n', start);
    // Without a further LF, `end` is npos and substr clamps the count to the rest; "a\nb\n" gives
    // "a", "b" and "".
    lines->push_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return;
    start = end + 1;
  }
}

}  // namespace

Request RequestOf(const std::vector<std::string>& arguments, std::string_view help_switch) {
  if (arguments.size() != 1) return Request::kWork;
  const std::string& only = arguments.front();
  // Without the emptiness test, a single empty argument would ask for help on a system with no
  // switch.
  if (only == kHelpWord || (!help_switch.empty() && only == help_switch)) return Request::kHelp;
  if (only == kVersionWord) return Request::kVersion;
  return Request::kWork;
}

std::vector<std::string_view> HelpLines(platform::ManualPlace manual) {
  std::vector<std::string_view> lines;
  AppendLines(kHelpText.utf8, &lines);
  AppendLines(
      manual == platform::ManualPlace::kManualPage ? kHelpManualPage.utf8 : kHelpReadMe.utf8,
      &lines);
  return lines;
}

std::vector<std::string> VersionLines() {
  std::string version(kVersionLine.utf8);
  // The template must hold "%s": replace throws std::out_of_range when find returns npos.
  version.replace(version.find("%s"), 2, kVersion);
  return {version, std::string(kLicenseLine.utf8)};
}

bool AnswerRequestForHelp() {
  platform::HelpConventions conventions = platform::SystemHelpConventions();
  switch (RequestOf(ArgumentsFrom(1), conventions.help_switch)) {
    case Request::kHelp:
      for (std::string_view line : HelpLines(conventions.manual)) WriteStandardOutputText(line);
      return true;
    case Request::kVersion:
      for (const std::string& line : VersionLines()) WriteStandardOutputText(line);
      return true;
    case Request::kWork:
      return false;
  }
  return false;
}

}  // namespace firstline
