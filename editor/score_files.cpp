// Choices B and C: the scoreboard and the all-time high score, reset to
// empty score records. One routine, driven by a row of values each.
#include <iterator>

#include "editor/editor.h"

namespace boral {

// The placeholder score line: nobody, $0, no date.
constexpr std::string_view kEmptyScoreRecord =
    "Nobody                   0                      00-00-0000";

struct Editor::ScoreFile {
  Segment segment;  // the two resets share their steps, not their addresses
  std::string_view name;
  int channel;
  int records;
  std::string_view warning[3];  // the rest of row 5, rows 6 and 7
  int confirmation_row;
  std::string_view closing_message;
};

void Editor::ResetScoreboard() {
  static constexpr ScoreFile kScoreboard{
      Segment::kScoreboard,
      kScoreboardFile,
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
      Segment::kAlltime,
      kAlltimeFile,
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
  Enter(file.segment);
  ClearScreen(Step::kScoreClear);
  MoveCursor(Step::kCautionMove, 5, 1);
  SetColors(Step::kCautionColors, 12, 0);
  PrintInline(Step::kCautionPrint, "Caution:");
  SetColors(Step::kScoreWarningColors, 15, 0);
  for (unsigned i = 0; i < std::size(file.warning); ++i) {
    Pass(i);
    if (!file.warning[i].empty()) {
      PrintLine(Step::kScoreWarningPrint, file.warning[i]);
    }
  }
  if (!Confirm({Step::kScoreConfirmMove, Step::kScoreConfirmAsk,
                Step::kScoreConfirm},
               file.confirmation_row)) {
    return;
  }
  OpenForOutput(Step::kScoreOpen, file.name, file.channel);
  for (int i = 0; i < file.records; ++i) {
    Pass(static_cast<unsigned>(i));
    WriteLine(Step::kScoreWrite, file.channel, kEmptyScoreRecord);
  }
  CloseChannel(Step::kScoreClose, file.channel);
  SetColors(Step::kDoneColors, 12, 0);
  MoveCursor(Step::kDoneMove, 11, 1);
  PrintLine(Step::kDonePrint, file.closing_message);
  Pause(Step::kScorePause, 2);
}

}  // namespace boral
