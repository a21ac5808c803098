/*
 * Each screen, input or file operation is wrapped as one numbered step. Every wrapper hands a
 * lambda to Perform, which first lets the console service its keyboard commands and then runs the
 * operation. A RunError leaving a step is stamped with the address built from the current segment,
 * the step and the pass; Enter and Pass must therefore be called before the steps they name.
 */
#include "editor/editor.h"

#include <new>

namespace boral {

Editor::Editor(Console& console, ChannelTable& channels)
    : console_(console), channels_(channels) {}

// The return type follows the operation, so InputAnswer gets a string and Equals a bool. Only
// RunError and bad_alloc are caught; any other exception passes through unstamped.
template <typename Operation>
auto Editor::Perform(Step step, Operation operation) {
  try {
    // This sits inside the try, so an error raised while polling is stamped with the step that was
    // about to run.
    console_.PollBetweenSteps();
    return operation();
  } catch (RunError& error) {
    error.Stamp(StepLocation(segment_, step, pass_));
    // Rethrows the same object, now carrying its stamp.
    throw;
  } catch (const std::bad_alloc&) {
    RunError error(ErrorNumber::kOutOfMemory);
    error.Stamp(StepLocation(segment_, step, pass_));
    throw error;
  }
}

void Editor::ClearScreen(Step step) {
  Perform(step, [&] { console_.screen().ClearScreen(); });
}

void Editor::MoveCursor(Step step, int row, int column) {
  Perform(step, [&] { console_.screen().MoveCursor(row, column); });
}

void Editor::SetColors(Step step, int foreground, int background) {
  Perform(step, [&] { console_.screen().SetColors(foreground, background); });
}

void Editor::PrintLine(Step step, std::string_view text) {
  Perform(step, [&] { console_.text().PrintLine(text); });
}

void Editor::PrintInline(Step step, std::string_view text) {
  Perform(step, [&] { console_.text().PrintInline(text); });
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

// Even a comparison is a step, so the keyboard is polled before it and it has an address of its
// own.
bool Editor::Equals(Step step, std::string_view a, std::string_view b) {
  return Perform(step, [&] { return a == b; });
}

bool Editor::Confirm(Step step, std::string_view answer) {
  // Both tests use one step. "Y" stops after the first test, "y" takes both, and "N" or an empty
  // answer gives false.
  return Equals(step, answer, "Y") || Equals(step, answer, "y");
}

}  // namespace boral
