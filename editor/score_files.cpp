// Choices B and C: the scoreboard and the all-time high score, reset to
// empty score records. One routine, driven by a row of values each.
#include "editor/editor.h"

namespace boral {

// The placeholder score line: nobody, $0, no date.
constexpr std::string_view kEmptyScoreRecord =
    "Nobody                   0                      00-00-0000";

struct Editor::ScoreFile {
  unsigned first_pass;  // the two operations share their steps' lines
  std::string_view name;
  int channel;
  int records;
  std::string_view warning[3];  // the rest of row 5, rows 6 and 7
  int confirmation_row;
  std::string_view closing_message;
};

namespace {

constexpr std::string_view kConfirmation =
    "Are you sure you want to continue (Y/N)";

}  // namespace

void Editor::ResetScoreboard() {
  static constexpr ScoreFile kScoreboard{
      0,
      "FENNSCOR.DAT",
      1,
      10,
      {" If you are already running a game this will delete your",
       "scoreboard and reset all scores to $0! This will NOT affect the",
       "Alltime High Scoreboard!"},
      9,
      "The Tiq Boral Fenno Scoreboard has been reset!"};
  ResetScoreFile(kScoreboard);
}

void Editor::ResetAlltimeHighScore() {
  static constexpr ScoreFile kAlltime{
      16,
      "ALLTIME.DAT",
      2,
      1,
      {"This will erase your Alltime High Scoreboard and reset",
       "the Alltime High Score to $0 !",
       {}},
      8,
      "The Alltime High Score has been reset!"};
  ResetScoreFile(kAlltime);
}

void Editor::ResetScoreFile(const ScoreFile& file) {
  Pass(file.first_pass);
  ClearScreen();
  MoveCursor(5, 1);
  SetColors(12, 0);
  PrintInline("Caution:");
  SetColors(15, 0);
  for (std::string_view row : file.warning) {
    if (!row.empty()) PrintLine(row);
  }
  MoveCursor(file.confirmation_row, 1);
  const std::string confirmation = InputAnswer(kConfirmation, true);
  if (!Confirm(confirmation)) return;
  OpenForOutput(file.name, file.channel);
  for (int i = 0; i < file.records; ++i) {
    Pass(file.first_pass + 1 + static_cast<unsigned>(i));
    WriteLine(file.channel, kEmptyScoreRecord);
  }
  Pass(file.first_pass);
  CloseChannel(file.channel);
  SetColors(12, 0);
  MoveCursor(11, 1);
  PrintLine(file.closing_message);
  Pause(2);
  Pass(0);
}

}  // namespace boral
