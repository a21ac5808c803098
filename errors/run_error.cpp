#include "errors/run_error.h"

#include <array>
#include <cstdio>
#include <utility>

namespace boral {
namespace {

constexpr std::array<std::pair<int, std::string_view>, 20> kMessages{{
    {5, "Illegal function call"},
    {7, "Out of memory"},
    {14, "Out of string space"},
    {24, "Device timeout"},
    {25, "Device fault"},
    {27, "Out of paper"},
    {52, "Bad file name or number"},
    {53, "File not found"},
    {55, "File already open"},
    {57, "Device I/O error"},
    {61, "Disk full"},
    {62, "Input past end of file"},
    {64, "Bad file name"},
    {67, "Too many files"},
    {68, "Device unavailable"},
    {70, "Permission denied"},
    {71, "Disk not ready"},
    {72, "Disk-media error"},
    {75, "Path/File access error"},
    {76, "Path not found"},
}};

constexpr std::string_view kModuleName = "SETUP";

}  // namespace

const char* RunError::what() const noexcept {
  return RunMessage(number_).data();
}

std::string_view RunMessage(int number) {
  for (const auto& [n, message] : kMessages) {
    if (n == number) return message;
  }
  return "Unprintable error";
}

std::string FormatRunErrorReport(int number, CodeLocation where) {
  std::string report = "\r\n";
  report += RunMessage(number);
  report += " in module ";
  std::string field(kModuleName);
  field.resize(8, ' ');
  report += field;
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
