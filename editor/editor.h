// The program's own logic: the main menu, the configuration form and the
// two score-file resets. It draws, asks, waits and writes only through the
// console and the file channels, one step at a time.
#pragma once

#include <string>
#include <string_view>

#include "console/console.h"
#include "console/key_commands.h"
#include "files/channels.h"
#include "errors/run_error.h"

namespace boral {

// The place of a call, filled in where the call stands.
struct CallSite {
  const char* file;
  unsigned line;
  static constexpr CallSite Here(const char* file = __builtin_FILE(),
                                 unsigned line = __builtin_LINE()) {
    return {file, line};
  }
};

class Editor {
 public:
  Editor(Console& console, ChannelTable& channels, KeyCommands& commands);

  // The menu loop; returns on choice D.
  void RunMainMenu();
  void CreateConfiguration();
  void ResetScoreboard();
  void ResetAlltimeHighScore();

  // The step in progress, for the run-time error report.
  CodeLocation current_step() const { return current_step_; }

 private:
  struct ScoreFile;
  void ResetScoreFile(const ScoreFile& file);

  // Steps repeated in a loop (the title's pieces, the form's questions,
  // the records) tell the passes apart, so that no two steps share a
  // location. Pass 0 is outside any loop.
  void Pass(unsigned pass) { pass_ = pass; }

  // Every step goes through Step: it is noted for the error report and the
  // keyboard commands are serviced before it.
  void Step(const CallSite& here);
  void ClearScreen(const CallSite& here = CallSite::Here());
  void MoveCursor(int row, int column, const CallSite& here = CallSite::Here());
  void SetColors(int foreground, int background,
                 const CallSite& here = CallSite::Here());
  void PrintLine(std::string_view text,
                 const CallSite& here = CallSite::Here());
  void PrintInline(std::string_view text,
                   const CallSite& here = CallSite::Here());
  std::string InputAnswer(std::string_view prompt, bool question_mark,
                          const CallSite& here = CallSite::Here());
  void Pause(int seconds, const CallSite& here = CallSite::Here());
  void OpenForOutput(std::string_view name, int channel,
                     const CallSite& here = CallSite::Here());
  void WriteLine(int channel, std::string_view text,
                 const CallSite& here = CallSite::Here());
  void CloseChannel(int channel, const CallSite& here = CallSite::Here());
  bool Equals(std::string_view a, std::string_view b,
              const CallSite& here = CallSite::Here());
  // The confirmation: true for Y or y. Anything but Y, y, N and n acts
  // like N: no file is touched on an unclear answer.
  bool Confirm(std::string_view answer,
               const CallSite& here = CallSite::Here());

  Console& console_;
  ChannelTable& channels_;
  KeyCommands& commands_;
  CodeLocation current_step_;
  unsigned pass_ = 0;
};

// The step's place as the report shows it: a number for the source file,
// and the line of the call plus 512 for each pass of a loop.
CodeLocation StepLocation(const CallSite& here, unsigned pass = 0);

}  // namespace boral
