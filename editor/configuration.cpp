// Choice A: the configuration form and BORAL.CFG.
#include <array>
#include <atomic>

#include "editor/editor.h"

namespace boral {
namespace {

constexpr std::string_view kConfigurationFile = "BORAL.CFG";
constexpr int kConfigurationChannel = 1;
constexpr std::string_view kConfirmation =
    "Are you sure you want to continue (Y/N)";

struct Question {
  std::string_view letter;
  int row;  // the answer goes on the row below
  std::string_view text;
};

constexpr std::array<Question, 5> kQuestions{{
    {"A", 9, "Enter the full path name to your DORINFO1.DEF file"},
    {"B", 11, "Enter the name of your BBS"},
    {"C", 13, "Enter your first name as shown in your BBS drop file"},
    {"D", 15, "Enter your last name as shown in your BBS drop file"},
    {"E", 19, "How many turns should your players have "},
}};

// A count that takes as long as counting takes.
void Idle(int count) {
  for (int i = 1; i <= count; ++i) {
    std::atomic_signal_fence(std::memory_order_seq_cst);  // keep the loop
  }
}

}  // namespace

void Editor::CreateConfiguration() {
  ClearScreen();
  MoveCursor(5, 1);
  SetColors(15, 0);
  PrintLine("This option will erase your current BORAL.CFG and write");
  PrintLine("a new config with the parameters you specify here!");
  MoveCursor(7, 1);
  const std::string confirmation = InputAnswer(kConfirmation, true);
  if (!Confirm(confirmation)) return;
  OpenForOutput(kConfigurationFile, kConfigurationChannel);
  std::array<std::string, kQuestions.size()> answers;
  for (std::size_t i = 0; i < kQuestions.size(); ++i) {
    Pass(static_cast<unsigned>(i + 1));
    const Question& question = kQuestions[i];
    MoveCursor(question.row, 1);
    SetColors(12, 0);
    PrintLine(question.letter);
    MoveCursor(question.row, 3);
    SetColors(15, 0);
    PrintLine(question.text);
    MoveCursor(question.row + 1, 3);
    SetColors(11, 0);
    answers[i] = InputAnswer("", false);
  }
  for (std::size_t i = 0; i < answers.size(); ++i) {
    Pass(static_cast<unsigned>(i + 1));
    WriteLine(kConfigurationChannel, answers[i]);
  }
  Pass(0);
  CloseChannel(kConfigurationChannel);
  MoveCursor(22, 1);
  PrintLine(
      "Please wait while your configuration files are made...............");
  Idle(5000);
  MoveCursor(23, 1);
  SetColors(15, 0);
  PrintLine("Another Kestrow winner!");
  Pause(2);
}

}  // namespace boral
