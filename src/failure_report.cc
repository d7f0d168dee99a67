#include "failure_report.h"

#include <new>

#include "console_text.h"
#include "platform.h"
#include "text_stream.h"

namespace firstline {
namespace {

// The report: kind, program file, code location, then the message and a full stop it may lack.
constexpr std::string_view kReportTemplate =
    "%s がモジュール %s の %p で発生しました。\r\n%s%s\r\n";
constexpr std::size_t kTemplateLimit = 255;
constexpr std::size_t kReportLimit = 1023;  // A buffer of 1024 bytes with its terminating NUL.

// The fixed message of an I/O error code, or nothing for a code without one.
std::string_view MessageOfCode(int code) {
  switch (code) {
    case 2:
      return "ファイルが見つかりません";
    case 3:
      return "ファイル名の指定が間違っています";
    case 4:
      return "オープンしたファイルが多すぎます";
    case 5:
      return "ファイルへのアクセスが拒否されました";
    case 100:
      return "ファイルの末尾以降を読み込みました";
    case 101:
      return "ディスクがいっぱいです";
    case 106:
      return "入力値が数値ではありません";
    default:
      return {};
  }
}

// A fixed text of the report in the console's encoding: the platform's resource where it keeps
// one, else the text given here.
std::string FixedText(int resource, std::string_view utf8) {
  std::string text;
  return platform::LoadResourceText(resource, &text) ? text : ConsoleText(utf8);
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
    std::string text = FormatReport(failure.KindName(), platform::ProgramFileName(),
                                    failure.Location(), failure.Message());
    platform::WriteReport(text + "\r\n");
  } catch (const std::bad_alloc&) {
    if (dynamic_cast<const EOutOfMemory*>(&failure) == nullptr) WriteFailureReport(EOutOfMemory());
  } catch (...) {
  }
}

// Reports `failure` after standard output's pending bytes, so that they come first.
void Report(const Failure& failure) noexcept {
  try {
    StandardOutput().CloseStream();
  } catch (...) {
  }
  WriteFailureReport(failure);
}

}  // namespace

Failure::Failure(const void* location) : location_(platform::CodeOffset(location)) {}

EInOutError::EInOutError(int code) : Failure(__builtin_return_address(0)), code_(code) {}

std::string EInOutError::Message() const { return InOutErrorMessage(code_); }

EOutOfMemory::EOutOfMemory() : Failure(__builtin_return_address(0)) {}

std::string EOutOfMemory::Message() const {
  return FixedText(platform::kResourceOutOfMemory, "メモリが足りません");
}

std::string InOutErrorMessage(int code) {
  std::string_view text = MessageOfCode(code);
  if (!text.empty()) return FixedText(code, text);
  std::string pattern = FixedText(platform::kResourceInOutError, "I/O エラー (%d)");
  std::size_t place = pattern.find("%d");
  if (place != std::string::npos) pattern.replace(place, 2, std::to_string(code));
  return pattern;
}

std::string FormatReport(std::string_view kind, std::string_view module, std::uint32_t location,
                         std::string_view message) {
  std::string pattern =
      FixedText(platform::kResourceReportTemplate, kReportTemplate).substr(0, kTemplateLimit);
  std::string_view stop = !message.empty() && message.back() != '.' ? "." : "";
  const std::string offset = HexDigits(location);
  const std::string_view fields[] = {kind, module, offset, message, stop};
  std::string text = FillTemplate(pattern, fields, std::size(fields));
  if (text.size() > kReportLimit) text.resize(kReportLimit);
  return text;
}

int RunWithFailureReport(void (*run)()) {
  int status = 0;
  try {
    run();
  } catch (const Failure& failure) {
    Report(failure);
    status = 1;
  } catch (const std::bad_alloc&) {
    Report(EOutOfMemory());
    status = 1;
  }
  CloseStandardStreams();
  return status;
}

}  // namespace firstline
