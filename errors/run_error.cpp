/*
 * Turns run-time error numbers into their messages, and into the text written when a run-time
 * error or a start-up failure ends the program. RunMessage looks the number up in a fixed table.
 * RunError::what and FormatRunErrorReport both go through it. The report adds the module name
 * padded to eight columns and the stamped location in hexadecimal.
 */
#include "errors/run_error.h"

#include <array>
#include <cstdio>
#include <utility>

namespace boral {
namespace {

// RunMessage searches this table front to back. Each number appears once, so the order of the rows
// does not change any result.
constexpr std::array<std::pair<ErrorNumber, std::string_view>, 20> kMessages{{
    {ErrorNumber::kIllegalFunctionCall, "Illegal function call"},
    {ErrorNumber::kOutOfMemory, "Out of memory"},
    {ErrorNumber::kOutOfStringSpace, "Out of string space"},
    {ErrorNumber::kDeviceTimeout, "Device timeout"},
    {ErrorNumber::kDeviceFault, "Device fault"},
    {ErrorNumber::kOutOfPaper, "Out of paper"},
    {ErrorNumber::kBadFileNameOrNumber, "Bad file name or number"},
    {ErrorNumber::kFileNotFound, "File not found"},
    {ErrorNumber::kFileAlreadyOpen, "File already open"},
    {ErrorNumber::kDeviceIoError, "Device I/O error"},
    {ErrorNumber::kDiskFull, "Disk full"},
    {ErrorNumber::kInputPastEndOfFile, "Input past end of file"},
    {ErrorNumber::kBadFileName, "Bad file name"},
    {ErrorNumber::kTooManyFiles, "Too many files"},
    {ErrorNumber::kDeviceUnavailable, "Device unavailable"},
    {ErrorNumber::kPermissionDenied, "Permission denied"},
    {ErrorNumber::kDiskNotReady, "Disk not ready"},
    {ErrorNumber::kDiskMediaError, "Disk-media error"},
    {ErrorNumber::kPathFileAccessError, "Path/File access error"},
    {ErrorNumber::kPathNotFound, "Path not found"},
}};

constexpr std::string_view kModuleName = "SETUP";

}  // namespace

const char* RunError::what() const noexcept {
  // The view points into a string literal, so data() is NUL-terminated and stays valid for the
  // whole run. The fallback message is a literal too.
  return RunMessage(number_).data();
}

std::string_view RunMessage(int number) {
  for (const auto& [n, message] : kMessages) {
    if (static_cast<int>(n) == number) return message;
  }
  return "Unprintable error";
}

std::string FormatRunErrorReport(int number, CodeLocation where) {
  std::string report = "\r\n";
  report += RunMessage(number);
  report += " in module ";
  std::string field(kModuleName);
  // Pads to eight columns, or cuts a longer name. "SETUP" gets three spaces, so four spaces in all
  // come before "at address".
  field.resize(8, ' ');
  report += field;
  // Sixteen bytes hold two four-digit hexadecimal fields, the colon and the NUL. A uint16_t never
  // needs more than four digits: segment 0x1A2 prints as "01A2".
  char address[16];
  std::snprintf(address, sizeof address, "%04X:%04X", where.segment,
                where.offset);
  report += " at address ";
  report += address;
  report += "\r\n";
  return report;
}

std::string FormatStartupFailure(std::string_view message) {
  std::string text = "\r\n";
  text += message;
  text += "\r\n";
  return text;
}

}  // namespace boral
