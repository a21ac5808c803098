/*
 * Checks the text of run-time error reports: a CR LF, the message for the number, the module name
 * with trailing blanks, and the address as two four-digit upper-case hexadecimal halves joined by
 * a colon, then CR LF. Numbers with no message, here 100 and 0, read as "Unprintable error".
 */
#include "errors/run_error.h"

#include <gtest/gtest.h>

namespace boral {
namespace {

TEST(RunErrorReport, BytesForEachKindOfNumber) {
  const struct {
    int number;
    CodeLocation where;
    std::string_view report;
  } cases[] = {
      {61,
       {0x0003, 0x004F},
       "\r\nDisk full in module SETUP    at address 0003:004F\r\n"},
      {5,
       {0x0001, 0x0A2C},
       "\r\nIllegal function call in module SETUP    at address 0001:0A2C\r\n"},
      {62,
       {0, 0},
       "\r\nInput past end of file in module SETUP    at address "
       "0000:0000\r\n"},
      {100,
       {0xFFFF, 0xABCD},
       "\r\nUnprintable error in module SETUP    at address FFFF:ABCD\r\n"},
      {0,
       {2, 3},
       "\r\nUnprintable error in module SETUP    at address 0002:0003\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatRunErrorReport(c.number, c.where), c.report) << c.number;
  }
}

// A startup failure has no module or address: only its message between two CR LF pairs.
TEST(RunErrorReport, StartupFailureHasNoLocation) {
  EXPECT_EQ(FormatStartupFailure("Out of memory"), "\r\nOut of memory\r\n");
}

}  // namespace
}  // namespace boral
