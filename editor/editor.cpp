// The steps of the editor: each console or file operation numbered, the
// keyboard commands served before it.
#include "editor/editor.h"

#include <new>

namespace boral {

Editor::Editor(ConsoleOperations& console, ChannelTable& channels)
    : console_(console), channels_(channels) {}

template <typename Operation>
auto Editor::Perform(Step step, Operation operation) {
  try {
    console_.PollBetweenSteps();
    return operation();
  } catch (RunError& error) {
    error.Stamp(StepLocation(segment_, step, pass_));
    throw;
  } catch (const std::bad_alloc&) {
    RunError error(ErrorNumber::kOutOfMemory);
    error.Stamp(StepLocation(segment_, step, pass_));
    throw error;
  }
}

void Editor::ClearScreen(Step step) {
  Perform(step, [&] { console_.ClearScreen(); });
}

void Editor::MoveCursor(Step step, int row, int column) {
  Perform(step, [&] { console_.MoveCursor(row, column); });
}

void Editor::SetColors(Step step, int foreground, int background) {
  Perform(step, [&] { console_.SetColors(foreground, background); });
}

void Editor::PrintLine(Step step, std::string_view text) {
  Perform(step, [&] { console_.PrintLine(text); });
}

void Editor::PrintInline(Step step, std::string_view text) {
  Perform(step, [&] { console_.PrintInline(text); });
}

std::string Editor::InputAnswer(Step step, std::string_view prompt,
                                bool question_mark) {
  return Perform(step,
                 [&] { return console_.InputAnswer(prompt, question_mark); });
}

void Editor::Pause(Step step, int seconds) {
  Perform(step, [&] { console_.Pause(seconds); });
}

void Editor::OpenForOutput(Step step, std::string_view name, int channel) {
  Perform(step, [&] { channels_.OpenForOutput(name, channel); });
}

void Editor::WriteLine(Step step, int channel, std::string_view text) {
  Perform(step, [&] { channels_.WriteLine(channel, text); });
}

void Editor::CloseChannel(Step step, int channel) {
  Perform(step, [&] { channels_.CloseChannel(channel); });
}

bool Editor::Equals(Step step, std::string_view a, std::string_view b) {
  return Perform(step, [&] { return a == b; });
}

bool Editor::Confirm(const ConfirmSteps& steps, int row) {
  MoveCursor(steps.move, row, 1);
  const std::string answer =
      InputAnswer(steps.ask, "Are you sure you want to continue (Y/N)", true);
  return Equals(steps.compare, answer, "Y") ||
         Equals(steps.compare, answer, "y");
}

void Editor::LetteredRow(const LetteredRowSteps& steps, int row,
                         std::string_view letter, std::string_view text) {
  MoveCursor(steps.move, row, 1);
  SetColors(steps.letter_colors, 12, 0);
  PrintLine(steps.letter, letter);
  MoveCursor(steps.text_move, row, 3);
  SetColors(steps.text_colors, 15, 0);
  PrintLine(steps.text, text);
}

}  // namespace boral
