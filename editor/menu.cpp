// The main menu: the program's only loop.
#include <array>

#include "console/line_input.h"
#include "editor/editor.h"

namespace boral {
namespace {

struct TitlePiece {
  int column;
  int colour;
  std::string_view text;
};

// The game's name one letter a column, the version, the program's name.
constexpr std::array<TitlePiece, 15> kTitle{{
    {1, 9, "T"},
    {2, 10, "I"},
    {3, 12, "Q"},
    {5, 14, "B"},
    {6, 9, "O"},
    {7, 10, "R"},
    {8, 12, "A"},
    {9, 14, "L"},
    {11, 9, "F"},
    {12, 10, "E"},
    {13, 12, "N"},
    {14, 14, "N"},
    {15, 9, "O"},
    {18, 15, "1.0 "},
    {23, 11, "Configuration And Scoreboard Editor"},
}};

struct Choice {
  int row;
  std::string_view letter;
  std::string_view text;
};

constexpr std::array<Choice, 4> kChoices{{
    {7, "A", "Create Configuration File "},
    {9, "B", "Initialize Or Reset Tiq Boral Fenno Scores"},
    {11, "C", "Initialize Or Reset Alltime High Score"},
    {13, "D", "Exit Config And Scoreboard Editor"},
}};

}  // namespace

void Editor::RunMainMenu() {
  for (;;) {
    Pass(0);
    ClearScreen();
    unsigned pass = 0;
    for (const TitlePiece& piece : kTitle) {
      Pass(++pass);
      MoveCursor(1, piece.column);
      SetColors(piece.colour, 0);
      PrintLine(piece.text);
    }
    Pass(0);
    SetColors(15, 0);
    MoveCursor(3, 1);
    PrintLine(
        "This will create your Tiq Boral Fenno config file and scoreboard.");
    PrintLine("You MUST run B and C initially to set up the scoreboard files.");
    for (const Choice& choice : kChoices) {
      Pass(++pass);
      MoveCursor(choice.row, 1);
      SetColors(12, 0);
      PrintLine(choice.letter);
      MoveCursor(choice.row, 3);
      SetColors(15, 0);
      PrintLine(choice.text);
    }
    Pass(0);
    MoveCursor(15, 3);
    SetColors(15, 0);
    PrintLine("Select:");
    MoveCursor(15, 10);
    SetColors(12, 0);
    const std::string choice = UpperCase(InputAnswer("", false));
    if (Equals(choice, "A")) {
      CreateConfiguration();
    } else if (Equals(choice, "B")) {
      ResetScoreboard();
    } else if (Equals(choice, "C")) {
      ResetAlltimeHighScore();
    } else if (Equals(choice, "D")) {
      return;
    }
  }
}

}  // namespace boral
