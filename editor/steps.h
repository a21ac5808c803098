// The editor's steps and the addresses that name them in a run-time error
// report, "SSSS:OOOO": the segment is the part of the program a step belongs
// to, the offset the step's number in it. The numbers are data in a table,
// so that editing the code around a step never moves its address. A step
// repeated in a loop owns one offset per pass, from its first on.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "errors/run_error.h"

namespace boral {

enum class Segment : std::uint16_t {
  kMenu = 1,
  kConfiguration = 2,
  kScoreboard = 3,
  kAlltime = 4,
  kEnd = 5,  // the closing of the files when the program ends
};

enum class Step : std::uint8_t {
  // The main menu.
  kMenuClear,
  kTitleMove,
  kTitleColors,
  kTitlePrint,
  kIntroColors,
  kIntroMove,
  kIntroFirstLine,
  kIntroSecondLine,
  kChoiceMove,
  kChoiceLetterColors,
  kChoiceLetter,
  kChoiceTextMove,
  kChoiceTextColors,
  kChoiceText,
  kSelectMove,
  kSelectColors,
  kSelectPrint,
  kChoiceAnswerMove,
  kChoiceAnswerColors,
  kChoiceAnswer,
  kIsA,
  kIsB,
  kIsC,
  kIsD,
  // The configuration form.
  kFormClear,
  kFormWarningMove,
  kFormWarningColors,
  kFormWarningFirstLine,
  kFormWarningSecondLine,
  kFormConfirmMove,
  kFormConfirmAsk,
  kFormConfirm,
  kFormOpen,
  kQuestionMove,
  kQuestionLetterColors,
  kQuestionLetter,
  kQuestionTextMove,
  kQuestionTextColors,
  kQuestionText,
  kAnswerMove,
  kAnswerColors,
  kAnswer,
  kFormWrite,
  kFormClose,
  kWaitMove,
  kWaitPrint,
  kWinnerMove,
  kWinnerColors,
  kWinnerPrint,
  kFormPause,
  // The two score-file resets share these steps, each in its own segment.
  kScoreClear,
  kCautionMove,
  kCautionColors,
  kCautionPrint,
  kScoreWarningColors,
  kScoreWarningPrint,
  kScoreConfirmMove,
  kScoreConfirmAsk,
  kScoreConfirm,
  kScoreOpen,
  kScoreWrite,
  kScoreClose,
  kDoneColors,
  kDoneMove,
  kDonePrint,
  kScorePause,
  // The end of the program.
  kCloseAtEnd,
  kCount,
};

struct StepRow {
  Segment segment;
  Step step;
  std::uint16_t first_offset;
  std::uint16_t passes;  // offsets owned: first_offset + 0 .. passes - 1
  std::string_view what;
};

// Every step's row, in address order.
std::span<const StepRow> StepTable();

// The address of `step` in `segment` on pass `pass` of its loop (0 for the
// first). A step outside a loop has one pass and ignores `pass`; 0000:0000
// for a step that has no row in the segment.
CodeLocation StepLocation(Segment segment, Step step, unsigned pass = 0);

}  // namespace boral
