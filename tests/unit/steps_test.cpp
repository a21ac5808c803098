// The step table: every address distinct, every step placed, and the
// lists of addresses in the README and the manual page the same as the table.
#include "editor/steps.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace boral {
namespace {

std::string Hex4(unsigned n) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", n);
  return text;
}

// A row as the README writes it: "| SSSS:OOOO | what |", or with
// "-OOOO" after the first offset for a step repeated in a loop.
std::string ReadmeLine(const StepRow& row) {
  std::string address =
      Hex4(static_cast<unsigned>(row.segment)) + ":" + Hex4(row.first_offset);
  if (row.passes > 1) address += "-" + Hex4(row.first_offset + row.passes - 1U);
  return "| " + address + " | " + std::string(row.what) + " |";
}

std::vector<std::string> ReadmeAddressLines() {
  std::ifstream readme(BORAL_README);
  EXPECT_TRUE(readme) << BORAL_README;
  std::vector<std::string> lines;
  for (std::string line; std::getline(readme, line);) {
    // "| 0001:0002" and on: a row of the address list.
    if (line.size() > 11 && line.starts_with("| ") && line[6] == ':') {
      lines.push_back(line);
    }
  }
  return lines;
}

// The manual page's rows, "SSSS:OOOO[-OOOO]<tab>what" in its table, in the
// README's form.
std::vector<std::string> ManPageAddressLines() {
  std::ifstream page(BORAL_MAN_PAGE);
  EXPECT_TRUE(page) << BORAL_MAN_PAGE;
  std::vector<std::string> lines;
  for (std::string line; std::getline(page, line);) {
    const std::size_t tab = line.find('\t');
    if (line.size() > 10 && line[4] == ':' && tab != std::string::npos) {
      lines.push_back("| " + line.substr(0, tab) + " | " +
                      line.substr(tab + 1) + " |");
    }
  }
  return lines;
}

TEST(StepTable, TheReadmeAndTheManualPageListEveryAddressAsTheTableHasIt) {
  std::vector<std::string> expected;
  for (const StepRow& row : StepTable()) expected.push_back(ReadmeLine(row));
  EXPECT_EQ(ReadmeAddressLines(), expected) << "README";
  EXPECT_EQ(ManPageAddressLines(), expected) << "manual page";
}

TEST(StepTable, NoTwoStepsShareAnAddress) {
  std::set<std::pair<unsigned, unsigned>> taken;
  for (const StepRow& row : StepTable()) {
    ASSERT_GE(row.passes, 1) << row.what;
    ASSERT_GE(row.first_offset, 1) << row.what << ": 0 means no step";
    for (unsigned pass = 0; pass < row.passes; ++pass) {
      const auto address = std::pair(static_cast<unsigned>(row.segment),
                                     row.first_offset + pass);
      EXPECT_TRUE(taken.insert(address).second)
          << Hex4(address.first) << ":" << Hex4(address.second) << " "
          << row.what;
    }
  }
}

TEST(StepTable, EveryStepHasAnAddressAndTheResetsShareTheirSteps) {
  std::set<Step> placed, scoreboard, alltime;
  for (const StepRow& row : StepTable()) {
    placed.insert(row.step);
    if (row.segment == Segment::kScoreboard) scoreboard.insert(row.step);
    if (row.segment == Segment::kAlltime) alltime.insert(row.step);
  }
  EXPECT_EQ(placed.size(), static_cast<std::size_t>(Step::kCount));
  EXPECT_EQ(scoreboard, alltime);
}

TEST(StepLocation, LoopPassesTakeConsecutiveOffsets) {
  const struct {
    Segment segment;
    Step step;
    unsigned pass;
    CodeLocation where;
  } cases[] = {
      {Segment::kMenu, Step::kMenuClear, 0, {1, 0x01}},
      {Segment::kMenu, Step::kMenuClear, 3, {1, 0x01}},  // not in a loop
      {Segment::kMenu, Step::kTitleMove, 0, {1, 0x02}},
      {Segment::kMenu, Step::kTitleMove, 14, {1, 0x10}},
      {Segment::kScoreboard, Step::kScoreWrite, 9, {3, 0x16}},
      {Segment::kScoreboard, Step::kScoreClose, 0, {3, 0x17}},
      {Segment::kAlltime, Step::kScoreClose, 0, {4, 0x0D}},
      {Segment::kEnd, Step::kCloseAtEnd, 0, {5, 0x01}},
      {Segment::kEnd, Step::kMenuClear, 0, {0, 0}},  // no such step there
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StepLocation(c.segment, c.step, c.pass), c.where)
        << static_cast<int>(c.step) << " pass " << c.pass;
  }
}

}  // namespace
}  // namespace boral
