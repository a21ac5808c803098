// The main menu: the program's only loop.
#include <array>

#include "console/line_input.h"
#include "editor/editor.h"

namespace boral {
namespace {

// Each piece is printed on row 1 at `column`, with `colour` as the foreground on background 0.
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

// Each choice takes one screen row, and its letter is drawn before its text.
struct Choice {
  int row;
  std::string_view letter;
  std::string_view text;
};

// The choices sit on every other row, 7 to 13, above the prompt on row 15.
constexpr std::array<Choice, 4> kChoices{{
    {7, "A", "Create Configuration File "},
    {9, "B", "Initialize Or Reset Tiq Boral Fenno Scores"},
    {11, "C", "Initialize Or Reset Alltime High Score"},
    {13, "D", "Exit Config And Scoreboard Editor"},
}};

}  // namespace

void Editor::RunMainMenu() {
  // Every round enters the menu segment again and redraws from a cleared screen, because the
  // chosen routine leaves its own screen and segment behind.
  for (;;) {
    Enter(Segment::kMenu);
    ClearScreen(Step::kMenuClear);
    // Fifteen pieces give passes 0 to 14 of the three title steps. The gaps at columns 4 and 10
    // space the words apart.
    for (unsigned i = 0; i < kTitle.size(); ++i) {
      Pass(i);
      const TitlePiece& piece = kTitle[i];
      MoveCursor(Step::kTitleMove, 1, piece.column);
      SetColors(Step::kTitleColors, piece.colour, 0);
      PrintLine(Step::kTitlePrint, piece.text);
    }
    SetColors(Step::kIntroColors, 15, 0);
    MoveCursor(Step::kIntroMove, 3, 1);
    PrintLine(
        Step::kIntroFirstLine,
        "This will create your Tiq Boral Fenno config file and scoreboard.");
    PrintLine(Step::kIntroSecondLine,
              "You MUST run B and C initially to set up the scoreboard files.");
    for (unsigned i = 0; i < kChoices.size(); ++i) {
      Pass(i);
      const Choice& choice = kChoices[i];
      LetteredRow(
          {Step::kChoiceMove, Step::kChoiceLetterColors, Step::kChoiceLetter,
           Step::kChoiceTextMove, Step::kChoiceTextColors, Step::kChoiceText},
          choice.row, choice.letter, choice.text);
    }
    MoveCursor(Step::kSelectMove, 15, 3);
    SetColors(Step::kSelectColors, 15, 0);
    PrintLine(Step::kSelectPrint, "Select:");
    // "Select:" starts at column 3 and fills columns 3 to 9, so the answer is typed from column
    // 10.
    MoveCursor(Step::kChoiceAnswerMove, 15, 10);
    SetColors(Step::kChoiceAnswerColors, 12, 0);
    // Upper-casing makes "a" match "A". An answer such as "X", or an empty one, fails all four
    // tests, and the loop draws the menu again.
    const std::string choice =
        UpperCase(InputAnswer(Step::kChoiceAnswer, "", false));
    // The tests run in order as separate steps, so the answer "C" passes through kIsA and kIsB
    // before kIsC.
    if (Equals(Step::kIsA, choice, "A")) {
      CreateConfiguration();
    } else if (Equals(Step::kIsB, choice, "B")) {
      ResetScoreboard();
    } else if (Equals(Step::kIsC, choice, "C")) {
      ResetAlltimeHighScore();
    } else if (Equals(Step::kIsD, choice, "D")) {
      // D is the only way out of the loop.
      return;
    }
  }
}

}  // namespace boral
