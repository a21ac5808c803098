#include "editor/editor.h"

#include <array>
#include <cstring>

namespace boral {
namespace {

// The source files whose steps can fail; each has its own number.
constexpr std::array<std::string_view, 5> kStepFiles{
    "editor.cpp", "menu.cpp", "configuration.cpp", "score_files.cpp",
    "startup.cpp"};

// No source file of the editor reaches this many lines.
constexpr unsigned kLinesPerPass = 512;

std::string_view BaseName(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

CodeLocation StepLocation(const CallSite& here, unsigned pass) {
  const std::string_view file = BaseName(here.file);
  std::uint16_t segment = 0;
  for (std::size_t i = 0; i < kStepFiles.size(); ++i) {
    if (kStepFiles[i] == file) segment = static_cast<std::uint16_t>(i + 1);
  }
  return {segment,
          static_cast<std::uint16_t>(here.line + kLinesPerPass * pass)};
}

Editor::Editor(Console& console, ChannelTable& channels, KeyCommands& commands)
    : console_(console), channels_(channels), commands_(commands) {}

void Editor::Step(const CallSite& here) {
  current_step_ = StepLocation(here, pass_);
  commands_.PollBetweenSteps();
}

void Editor::ClearScreen(const CallSite& here) {
  Step(here);
  console_.screen().ClearScreen();
}

void Editor::MoveCursor(int row, int column, const CallSite& here) {
  Step(here);
  console_.screen().MoveCursor(row, column);
}

void Editor::SetColors(int foreground, int background, const CallSite& here) {
  Step(here);
  console_.screen().SetColors(foreground, background);
}

void Editor::PrintLine(std::string_view text, const CallSite& here) {
  Step(here);
  console_.screen().PrintLine(text);
}

void Editor::PrintInline(std::string_view text, const CallSite& here) {
  Step(here);
  console_.screen().PrintInline(text);
}

std::string Editor::InputAnswer(std::string_view prompt, bool question_mark,
                                const CallSite& here) {
  Step(here);
  return console_.InputAnswer(prompt, question_mark);
}

void Editor::Pause(int seconds, const CallSite& here) {
  Step(here);
  console_.Pause(seconds);
}

void Editor::OpenForOutput(std::string_view name, int channel,
                           const CallSite& here) {
  Step(here);
  channels_.OpenForOutput(name, channel);
}

void Editor::WriteLine(int channel, std::string_view text,
                       const CallSite& here) {
  Step(here);
  channels_.WriteLine(channel, text);
}

void Editor::CloseChannel(int channel, const CallSite& here) {
  Step(here);
  channels_.CloseChannel(channel);
}

bool Editor::Equals(std::string_view a, std::string_view b,
                    const CallSite& here) {
  Step(here);
  return a == b;
}

bool Editor::Confirm(std::string_view answer, const CallSite& here) {
  return Equals(answer, "Y", here) || Equals(answer, "y", here);
}

}  // namespace boral
