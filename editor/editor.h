// The program's own logic: the main menu, the configuration form and the
// two score-file resets. It draws, asks, waits and writes only through the
// console and the file channels, one numbered step at a time.
#pragma once

#include <string>
#include <string_view>

#include "console/console.h"
#include "editor/steps.h"
#include "files/channels.h"

namespace boral {

// The files the program writes, in the current directory.
inline constexpr std::string_view kConfigurationFile = "BORAL.CFG";
inline constexpr std::string_view kScoreboardFile = "FENNSCOR.DAT";
inline constexpr std::string_view kAlltimeFile = "ALLTIME.DAT";
inline constexpr std::string_view kGameFiles[] = {
    kConfigurationFile, kScoreboardFile, kAlltimeFile};

class Editor {
 public:
  Editor(Console& console, ChannelTable& channels);

  // The menu loop; returns on choice D.
  void RunMainMenu();
  void CreateConfiguration();
  void ResetScoreboard();
  void ResetAlltimeHighScore();

 private:
  struct ScoreFile;
  void ResetScoreFile(const ScoreFile& file);

  // The segment of the routine that runs, and the pass of the loop in it
  // (0 for the first); both pick the address of the steps that follow.
  void Enter(Segment segment) { segment_ = segment, pass_ = 0; }
  void Pass(unsigned pass) { pass_ = pass; }

  // Every step goes through Perform: the keyboard commands are serviced
  // before it, and a run-time error leaving it is stamped with its address.
  // A failed allocation in a step is run-time error 7 there.
  template <typename Operation>
  auto Perform(Step step, Operation operation);

  void ClearScreen(Step step);
  void MoveCursor(Step step, int row, int column);
  void SetColors(Step step, int foreground, int background);
  void PrintLine(Step step, std::string_view text);
  void PrintInline(Step step, std::string_view text);
  std::string InputAnswer(Step step, std::string_view prompt,
                          bool question_mark);
  void Pause(Step step, int seconds);
  void OpenForOutput(Step step, std::string_view name, int channel);
  void WriteLine(Step step, int channel, std::string_view text);
  void CloseChannel(Step step, int channel);
  bool Equals(Step step, std::string_view a, std::string_view b);
  // The confirmation: true for Y or y. Anything but Y, y, N and n acts
  // like N: no file is touched on an unclear answer.
  bool Confirm(Step step, std::string_view answer);

  Console& console_;
  ChannelTable& channels_;
  Segment segment_ = Segment::kMenu;
  unsigned pass_ = 0;
};

}  // namespace boral
