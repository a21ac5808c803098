// Every way the program can end early: the numbered run-time error with
// the place of its step, the break key and an end requested from outside;
// the message table and the report written when a run-time error ends it.
// The leaf of the program: every layer may include it, it includes none.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace boral {

// The numbered run-time errors, each with its message (RunMessage).
enum class ErrorNumber : int {
  kIllegalFunctionCall = 5,
  kOutOfMemory = 7,
  kOutOfStringSpace = 14,
  kDeviceTimeout = 24,
  kDeviceFault = 25,
  kOutOfPaper = 27,
  kBadFileNameOrNumber = 52,
  kFileNotFound = 53,
  kFileAlreadyOpen = 55,
  kDeviceIoError = 57,
  kDiskFull = 61,
  kInputPastEndOfFile = 62,
  kBadFileName = 64,
  kTooManyFiles = 67,
  kDeviceUnavailable = 68,
  kPermissionDenied = 70,
  kDiskNotReady = 71,
  kDiskMediaError = 72,
  kPathFileAccessError = 75,
  kPathNotFound = 76,
};

// Where a failing step of the program stands: a number for the part of the
// program and one for the step in it. Shown as "SSSS:OOOO" in the report;
// 0000:0000 until a step stamps it.
struct CodeLocation {
  std::uint16_t segment = 0;
  std::uint16_t offset = 0;
  friend bool operator==(const CodeLocation&, const CodeLocation&) = default;
};

// A run-time error. Raised with `throw RunError(ErrorNumber::k...)`; the
// step it passes on its way out stamps its place, and nothing catches it
// for good but the program's one ending path, which reports it.
class RunError : public std::exception {
 public:
  explicit RunError(ErrorNumber number) : number_(number) {}
  ErrorNumber number() const { return number_; }
  CodeLocation where() const { return where_; }
  void Stamp(CodeLocation where) { where_ = where; }
  const char* what() const noexcept override;

 private:
  ErrorNumber number_;
  CodeLocation where_;
};

// The break key was read; the program ends with "*Break*".
struct BreakKeyPressed {};

// The run must end without a report: a hang-up, a termination signal, or
// the terminal going away.
struct EndRequested {};

// The message of run-time error `number`; "Unprintable error" for numbers
// without one.
std::string_view RunMessage(int number);
inline std::string_view RunMessage(ErrorNumber number) {
  return RunMessage(static_cast<int>(number));
}

// The report's bytes: CR LF, message, " in module SETUP    at address
// SSSS:OOOO", CR LF.
std::string FormatRunErrorReport(int number, CodeLocation where);
inline std::string FormatRunErrorReport(ErrorNumber number,
                                        CodeLocation where) {
  return FormatRunErrorReport(static_cast<int>(number), where);
}

// The layout of a failure before the program proper starts: CR LF, message,
// CR LF.
std::string FormatStartupFailure(std::string_view message);

}  // namespace boral
