// Choice A: the configuration form and BORAL.CFG.
#include <array>
#include <atomic>

#include "editor/editor.h"

namespace boral {
namespace {

// The file channel the form's answers go out on; it is opened, written and closed within this
// routine.
constexpr int kConfigurationChannel = 1;

struct Question {
  std::string_view letter;
  // The answer is typed at column 3 of row + 1, so question A on row 9 takes its answer on row 10.
  int row;  // the answer goes on the row below
  std::string_view text;
};

// The order here is the order of the lines in the file: answer A is its first line, answer E its
// fifth. E sits on row 19, four rows below D, not two.
constexpr std::array<Question, 5> kQuestions{{
    {"A", 9, "Enter the full path name to your DORINFO1.DEF file"},
    {"B", 11, "Enter the name of your BBS"},
    {"C", 13, "Enter your first name as shown in your BBS drop file"},
    {"D", 15, "Enter your last name as shown in your BBS drop file"},
    {"E", 19, "How many turns should your players have "},
}};

// A count that takes as long as counting takes.
void Idle(int count) {
  // With 5000 the body runs 5000 times; the fence stops the compiler from dropping an empty loop,
  // so the count costs real time.
  for (int i = 1; i <= count; ++i) {
    std::atomic_signal_fence(std::memory_order_seq_cst);  // keep the loop
  }
}

}  // namespace

void Editor::CreateConfiguration() {
  Enter(Segment::kConfiguration);
  ClearScreen(Step::kFormClear);
  MoveCursor(Step::kFormWarningMove, 5, 1);
  SetColors(Step::kFormWarningColors, 15, 0);
  PrintLine(Step::kFormWarningFirstLine,
            "This option will erase your current BORAL.CFG and write");
  PrintLine(Step::kFormWarningSecondLine,
            "a new config with the parameters you specify here!");
  // Any answer that is not a confirmation returns here, before the file is opened, so nothing is
  // written. Row 7 lies just below the two warning lines.
  if (!Confirm(
          {Step::kFormConfirmMove, Step::kFormConfirmAsk, Step::kFormConfirm},
          7)) {
    return;
  }
  // Opened before any question is asked, so a failure to open ends the form before the player
  // types anything.
  OpenForOutput(Step::kFormOpen, kConfigurationFile, kConfigurationChannel);
  // Answers are collected first and written only once all five are in. An error while typing
  // therefore leaves nothing written to the file.
  std::array<std::string, kQuestions.size()> answers;
  for (unsigned i = 0; i < kQuestions.size(); ++i) {
    // Each pass has its own addresses: an error in the third question's steps is reported with
    // pass 2.
    Pass(i);
    const Question& question = kQuestions[i];
    LetteredRow({Step::kQuestionMove, Step::kQuestionLetterColors,
                 Step::kQuestionLetter, Step::kQuestionTextMove,
                 Step::kQuestionTextColors, Step::kQuestionText},
                question.row, question.letter, question.text);
    MoveCursor(Step::kAnswerMove, question.row + 1, 3);
    SetColors(Step::kAnswerColors, 11, 0);
    answers[i] = InputAnswer(Step::kAnswer, "", false);
  }
  for (unsigned i = 0; i < answers.size(); ++i) {
    Pass(i);
    WriteLine(Step::kFormWrite, kConfigurationChannel, answers[i]);
  }
  CloseChannel(Step::kFormClose, kConfigurationChannel);
  MoveCursor(Step::kWaitMove, 22, 1);
  PrintLine(
      Step::kWaitPrint,
      "Please wait while your configuration files are made...............");
  // The delay sits between the wait message and the closing line.
  Idle(5000);
  MoveCursor(Step::kWinnerMove, 23, 1);
  SetColors(Step::kWinnerColors, 15, 0);
  PrintLine(Step::kWinnerPrint, "Another Kestrow winner!");
  // Holds the screen for 2 seconds; the menu then clears it when it redraws.
  Pause(Step::kFormPause, 2);
}

}  // namespace boral
