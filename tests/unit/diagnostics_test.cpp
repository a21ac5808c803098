// The manual page lists the program's run-time errors: every number that
// has a message, with that message, and no other.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <string>

#include "errors/run_error.h"

namespace boral {
namespace {

// The ".B number message" tags of the DIAGNOSTICS section, roff's "\-"
// read as the hyphen it prints.
std::map<int, std::string> ManPageErrors(const std::string& path) {
  std::ifstream page(path);
  std::map<int, std::string> errors;
  const std::regex tag(R"(^\.B ([1-9][0-9]*) (.+)$)");
  bool inside = false;
  for (std::string line; std::getline(page, line);) {
    if (line.starts_with(".SH")) inside = line == ".SH DIAGNOSTICS";
    std::smatch match;
    if (!inside || !std::regex_match(line, match, tag)) continue;
    std::string message = match[2];
    for (std::size_t at; (at = message.find("\\-")) != std::string::npos;) {
      message.erase(at, 1);
    }
    errors[std::stoi(match[1])] = message;
  }
  return errors;
}

TEST(Diagnostics, TheManualPageListsEveryErrorTheProgramHas) {
  std::map<int, std::string> program;
  for (int number = 1; number <= 255; ++number) {
    const std::string_view message = RunMessage(number);
    if (message != "Unprintable error") program[number] = message;
  }
  const std::map<int, std::string> page = ManPageErrors(BORAL_MAN_PAGE);
  ASSERT_FALSE(program.empty());
  EXPECT_EQ(page, program);
}

}  // namespace
}  // namespace boral
