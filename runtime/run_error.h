// Numbered run-time errors: the exception that carries one, the message
// table and the report written when one ends the program.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace boral {

// Where a failing step of the program stands: a number for its source file
// and the line of the call. Shown as "SSSS:OOOO" in the report.
struct CodeLocation {
  std::uint16_t segment = 0;
  std::uint16_t offset = 0;
  friend bool operator==(const CodeLocation&, const CodeLocation&) = default;
};

// A run-time error. Raised with `throw RunError(n)`; nothing catches it but
// the program's one ending path, which reports it.
class RunError : public std::exception {
 public:
  explicit RunError(int number) : number_(number) {}
  int number() const { return number_; }
  const char* what() const noexcept override;

 private:
  int number_;
};

// The message of run-time error `number`; "Unprintable error" for numbers
// without one.
std::string_view RunMessage(int number);

// The report's bytes: CR LF, message, " in module SETUP    at address
// SSSS:OOOO", CR LF.
std::string FormatRunErrorReport(int number, CodeLocation where);

// The layout of a failure before the program proper starts: CR LF, message,
// CR LF.
std::string FormatStartupFailure(std::string_view message);

}  // namespace boral
