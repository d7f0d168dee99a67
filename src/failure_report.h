// The failure kinds of firstline and the report that ends the process when a failure is not
// handled by the run.
#ifndef FIRSTLINE_FAILURE_REPORT_H_
#define FIRSTLINE_FAILURE_REPORT_H_

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "console_text.h"

namespace firstline {

/// A failure raised by firstline: a kind name, a message and the code location where it arose.
class Failure : public std::exception {
 public:
  /// The name of the failure's kind, such as "EInOutError".
  virtual std::string_view KindName() const = 0;
  /// The failure's message in `form`.
  virtual std::string Message(TextForm form = TextForm::kBytes) const = 0;
  /// The offset from the program's load address of the code that raised the failure.
  std::uint32_t Location() const { return location_; }
  /// A fixed description, for code that only knows std::exception.
  const char* what() const noexcept override { return "firstline failure"; }

 protected:
  /// Records `location`, a code address of the raising code.
  explicit Failure(const void* location);

 private:
  std::uint32_t location_;
};

/// An I/O failure of a standard stream, carrying one of the error codes of error_codes.h.
class EInOutError : public Failure {
 public:
  /// A failure with `code`, recorded as raised by the caller of this constructor.
  [[gnu::noinline]] explicit EInOutError(int code);
  /// The error code.
  int Code() const { return code_; }
  /// "EInOutError".
  std::string_view KindName() const override { return "EInOutError"; }
  /// The message that belongs to the code.
  std::string Message(TextForm form = TextForm::kBytes) const override;

 private:
  int code_;
};

/// Exhausted memory.
class EOutOfMemory : public Failure {
 public:
  /// A failure recorded as raised by the caller of this constructor.
  [[gnu::noinline]] EOutOfMemory();
  /// "EOutOfMemory".
  std::string_view KindName() const override { return "EOutOfMemory"; }
  /// "メモリが足りません".
  std::string Message(TextForm form = TextForm::kBytes) const override;
};

/// Returns the message for an I/O error code in `form`: a fixed text for the codes that have
/// one, else "I/O エラー (code)".
std::string InOutErrorMessage(int code, TextForm form = TextForm::kBytes);

/// Builds the report for a failure of kind `kind` with `message` at `location` in the program
/// file `module`, the template taken and the fields given in `form`, cut to 1023 bytes.
std::string FormatReport(std::string_view kind, std::string_view module, std::uint32_t location,
                         std::string_view message, TextForm form = TextForm::kBytes);

/// Runs `run` and writes out standard output's pending bytes; when a failure leaves either,
/// writes the report to standard error. Returns the exit status: the run's own after a run that
/// ended normally, else 1.
int RunWithFailureReport(int (*run)());

}  // namespace firstline

#endif  // FIRSTLINE_FAILURE_REPORT_H_
