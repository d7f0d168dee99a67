#include "failure_report.h"

#include <algorithm>
#include <iterator>
#include <new>

#include "console_text.h"
#include "fixed_texts.h"
#include "line_end.h"
#include "platform.h"
#include "standard_streams.h"

namespace firstline {
namespace {

constexpr std::size_t kTemplateLimit = 255;
constexpr std::size_t kReportLimit = 1023;  // A buffer of 1024 bytes with its terminating NUL.

// The table's message of an I/O error code, or nullptr for a code without one.
const FixedText* MessageOfCode(int code) {
  const FixedText* found =
      std::find_if(std::begin(kCodeMessages), std::end(kCodeMessages),
                   [code](const FixedText& text) { return text.resource_id == code; });
  return found != std::end(kCodeMessages) ? found : nullptr;
}

// `text` with each CR LF, the line end of the report's template, made the system's line end.
std::string WithSystemLineEnds(std::string text) {
  std::string_view line_end = LineEndBytes(platform::TextLineEnd());
  for (std::size_t place = text.find("\r\n"); place != std::string::npos;
       place = text.find("\r\n", place + line_end.size())) {
    text.replace(place, 2, line_end);
  }
  return text;
}

// `value` as exactly 8 upper-case hexadecimal digits.
std::string HexDigits(std::uint32_t value) {
  std::string digits(8, '0');
  for (auto digit = digits.rbegin(); digit != digits.rend(); ++digit, value >>= 4) {
    *digit = "0123456789ABCDEF"[value & 0xF];
  }
  return digits;
}

// Fills the "%s" and "%p" places of `pattern` with `fields` in order.
std::string FillTemplate(std::string_view pattern, const std::string_view* fields,
                         std::size_t field_count) {
  std::string text;
  std::size_t field = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    bool place = pattern[i] == '%' && i + 1 < pattern.size() &&
                 (pattern[i + 1] == 's' || pattern[i + 1] == 'p') && field < field_count;
    if (place) {
      text += fields[field++];
      ++i;
    } else {
      text += pattern[i];
    }
  }
  return text;
}

// Writes the report of `failure` to standard error. Running out of memory while the report is
// built is reported instead; any other failure while reporting ends the report.
void WriteFailureReport(const Failure& failure) noexcept {
  try {
    // A console that takes Unicode gets the report in UTF-16; anything else gets bytes.
    TextForm form = platform::StandardErrorTakesUnicode() ? TextForm::kUnicode : TextForm::kBytes;
    std::string text = FormatReport(failure.KindName(), NameIn(form, platform::ProgramFileName()),
                                    failure.Location(), failure.Message(form), form);
    platform::WriteStandardError(text + std::string(LineEndBytes(platform::TextLineEnd())));
  } catch (const std::bad_alloc&) {
    if (dynamic_cast<const EOutOfMemory*>(&failure) == nullptr) WriteFailureReport(EOutOfMemory());
  } catch (...) {
  }
}

// Reports `failure` after standard output's pending bytes, so that they come first.
void Report(const Failure& failure) noexcept {
  try {
    FlushStandardOutput();
  } catch (...) {
  }
  WriteFailureReport(failure);
}

}  // namespace

Failure::Failure(const void* location) : location_(platform::CodeOffset(location)) {}

EInOutError::EInOutError(int code) : Failure(__builtin_return_address(0)), code_(code) {}

std::string EInOutError::Message(TextForm form) const { return InOutErrorMessage(code_, form); }

EOutOfMemory::EOutOfMemory() : Failure(__builtin_return_address(0)) {}

std::string EOutOfMemory::Message(TextForm form) const {
  return LocalText(kOutOfMemoryMessage, form);
}

std::string InOutErrorMessage(int code, TextForm form) {
  const FixedText* text = MessageOfCode(code);
  if (text != nullptr) return LocalText(*text, form);
  std::string pattern = LocalText(kInOutErrorMessage, form);
  std::size_t place = pattern.find("%d");
  if (place != std::string::npos) pattern.replace(place, 2, std::to_string(code));
  return pattern;
}

std::string FormatReport(std::string_view kind, std::string_view module, std::uint32_t location,
                         std::string_view message, TextForm form) {
  std::string pattern =
      WithSystemLineEnds(LocalText(kReportTemplate, form).substr(0, kTemplateLimit));
  std::string_view stop = !message.empty() && message.back() != '.' ? "." : "";
  const std::string offset = HexDigits(location);
  const std::string_view fields[] = {kind, module, offset, message, stop};
  std::string text = FillTemplate(pattern, fields, std::size(fields));
  if (text.size() > kReportLimit) text.resize(kReportLimit);
  return text;
}

int RunWithFailureReport(int (*run)()) {
  try {
    int status = run();
    // The last pending bytes of standard output go out now; a message that cannot reach the
    // user is a failure like any other of standard output.
    CloseStandardStreams();
    return status;
  } catch (const Failure& failure) {
    Report(failure);
  } catch (const std::bad_alloc&) {
    Report(EOutOfMemory());
  }
  return 1;
}

}  // namespace firstline
