// The renderer: the bytes sent for a table of screen changes, and those
// bytes fed to a real terminal emulator giving back the screen.
#include "console/render.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "tests/support/vterm_screen.h"

namespace boral {
namespace {

// A frame already on the terminal: the menu's "Select:" row waiting for
// the choice, its cursor shown at row 15, column 10, in light red.
void WaitingForAChoice(Screen& screen) {
  // "Select:" is written in 15 on 0, and the colours are then set to 12 on 0. The colours in
  // effect therefore differ from those of the drawn text.
  screen.ClearScreen();
  screen.MoveCursor(15, 3);
  screen.SetColors(15, 0);
  screen.PrintLine("Select:");
  screen.MoveCursor(15, 10);
  screen.SetColors(12, 0);
  screen.SetCursorShape(CursorShape::kUnderline);
}

// raw is passed to set_raw. The cases marked false show the bytes used when a line feed would also
// return the carriage.
struct Change {
  const char* what;
  std::function<void(Screen&)> change;
  std::string bytes;  // what the renderer sends for it
  bool raw = true;
};

// The first Render brings the renderer up to date with the waiting frame and its bytes are
// dropped. The second Render must send only what the change made different.
TEST(Renderer, BytesForEachChange) {
  const Change changes[] = {
      {"nothing", [](Screen&) {}, ""},
      {"a letter typed at the cursor",
       [](Screen& s) {
         // The cursor at (15, 10) already has colour 12 and moves on by itself as 'a' is written,
         // so "a" alone is sent.
         s.PutChar('a', true);
         s.SetCursorShape(CursorShape::kUnderline);
       },
       "a"},
      {"the cursor hidden",
       [](Screen& s) { s.SetCursorShape(CursorShape::kHidden); }, "\x1b[?25l"},
      {"insert mode's cursor",
       [](Screen& s) { s.SetCursorShape(CursorShape::kHalfBlock); },
       "\x1b[1 q"},
      {"a bell", [](Screen& s) { s.Beep(); }, "\a"},
      {"a letter a row down, raw: a line feed",
       [](Screen& s) {
         // Hiding the cursor comes first in the bytes. (16, 10) lies straight below the cursor, so
         // in raw mode one line feed keeps the column.
         s.SetCursorShape(CursorShape::kHidden);
         s.MoveCursor(16, 10);
         s.PutChar('x', false);
       },
       "\x1b[?25l\nx"},
      {"the same not raw: a line feed would return the carriage",
       [](Screen& s) {
         s.SetCursorShape(CursorShape::kHidden);
         s.MoveCursor(16, 10);
         s.PutChar('x', false);
       },
       "\x1b[?25l\x1b[Bx", false},
      {"two rows down and right, not raw: the blanks on the way are shorter",
       [](Screen& s) {
         // "\x1b[2B" then two blanks take 6 bytes, against 8 for a down move and a right move. The
         // blanks land on cells that are already blank in the same background, so nothing visible
         // changes.
         s.SetCursorShape(CursorShape::kHidden);
         s.MoveCursor(17, 12);
         s.PutChar('x', false);
       },
       "\x1b[?25l\x1b[2B  x", false},
      {"another colour: only the foreground changes",
       [](Screen& s) {
         // 14 on 0 changes only the foreground, so only its code, 93, is sent.
         s.SetCursorShape(CursorShape::kHidden);
         s.SetColors(14, 0);
         s.PutChar('y', false);
       },
       "\x1b[?25l\x1b[93my"},
      {"a blinking letter on blue",
       [](Screen& s) {
         // 17 is 16 + 1: blink (5) with foreground 1 (34) on background 1 (44).
         s.SetCursorShape(CursorShape::kHidden);
         s.SetColors(17, 1);
         s.PutChar('z', false);
       },
       "\x1b[?25l\x1b[5;34;44mz"},
      {"a letter back to the left: backspaces",
       [](Screen& s) {
         // From column 10 to column 8, two backspaces are shorter than any escape sequence.
         s.SetCursorShape(CursorShape::kHidden);
         s.MoveCursor(15, 8);
         s.PutChar('!', false);
       },
       "\x1b[?25l\b\b!"},
      {"far away: an absolute address",
       [](Screen& s) {
         // A move this far is sent as an absolute row;column address.
         s.SetCursorShape(CursorShape::kHidden);
         s.MoveCursor(2, 40);
         s.PutChar('q', false);
       },
       "\x1b[?25l\x1b[2;40Hq"},
      {"a glyph of code page 437 as UTF-8",
       [](Screen& s) {
         // 0xDB is the full block of code page 437, which is U+2588 in UTF-8.
         s.SetCursorShape(CursorShape::kHidden);
         s.PutChar(0xDB, false);
       },
       "\x1b[?25l\xe2\x96\x88"},
  };
  // Each change starts from a fresh screen and renderer, so no state leaks between cases.
  for (const Change& c : changes) {
    Screen screen;
    WaitingForAChoice(screen);
    Renderer renderer(Charset::kUtf8, false);
    renderer.set_raw(c.raw);
    renderer.Render(screen);
    c.change(screen);
    EXPECT_EQ(renderer.Render(screen), c.bytes) << c.what;
  }
}

// A menu already on the terminal: a title, three choices, the "Select:"
// row waiting with its cursor in light red.
void AMenu(Screen& screen) {
  // The cursor is hidden at the end, so no cursor shape sequences enter the bytes of the changes
  // below.
  screen.ClearScreen();
  screen.SetColors(11, 0);
  screen.PrintLine("Configuration Editor");
  screen.MoveCursor(3, 1);
  screen.SetColors(15, 0);
  screen.PrintLine("A Create Configuration File");
  screen.PrintLine("");
  screen.PrintLine("B Initialize Or Reset Scores");
  screen.MoveCursor(15, 3);
  screen.PrintLine("Select:");
  screen.MoveCursor(15, 10);
  screen.SetColors(12, 0);
  screen.SetCursorShape(CursorShape::kHidden);
}

// Writes count blanks from (row, column) in the colours in effect, leaving the cursor after them.
void Blanks(Screen& screen, int row, int column, int count) {
  screen.MoveCursor(row, column);
  screen.PrintInline(std::string(static_cast<std::size_t>(count), ' '));
}

// Every shortcut of the renderer, by the bytes it sends and by what a real
// terminal emulator makes of them: the model, cell for cell and colour for
// colour.
TEST(Renderer, EachShortcutShowsTheModelInAnEmulator) {
  // "A Create Configuration File" takes columns 1 to 27. Blanking from column 10 for 18 cells
  // covers its tail, so from (15, 10) the renderer goes up 12 rows and erases to the row's end.
  // Blanks show only their background, which is already 0, so no colour code is sent.
  const Change changes[] = {
      {"a row's tail blanked: erase to its end, no colour change",
       [](Screen& s) { Blanks(s, 3, 10, 18); }, "\x1b[12A\x1b[K"},
      {"the tail blanked on blue: the erase takes the background",
       [](Screen& s) {
         // 71 blanks reach column 80. The erase fills with the background in effect, so only the
         // background (44) is set first.
         s.SetColors(15, 1);
         Blanks(s, 3, 10, 71);
       },
       "\x1b[12A\x1b[44m\x1b[K"},
      {"blinking colours in effect: blink off before the erase",
       [](Screen& s) {
         // 28 is 16 + 12, blinking light red. After the 'x' at (2, 1), a raw line feed and 8
         // columns right reach (3, 10). Only the blink has to go off, because the erased cells
         // must not blink.
         s.MoveCursor(2, 1);
         s.SetColors(28, 0);
         s.PutChar('x', false);
         s.SetColors(15, 0);
         Blanks(s, 3, 10, 18);
       },
       "\x1b[2H\x1b[5;91mx\n\x1b[8C\x1b[25m\x1b[K"},
      {"a blank inside a row: written in the colours in effect",
       [](Screen& s) { Blanks(s, 3, 3, 1); }, "\x1b[3;3H "},
      {"everything from a row down blanked: erase below",
       [](Screen& s) {
         // Rows 3, 5 and 15 hold nothing past column 30, and rows 4 and 16 to 25 are already
         // blank. Everything from (3, 1) down is therefore blank, and one erase below covers it.
         for (int row : {3, 5, 15}) Blanks(s, row, 1, 30);
       },
       "\x1b[3H\x1b[J"},
      {"a clear and one new line: the clear and repaint is shorter, the "
       "clear of the whole screen from the first cell to draw",
       [](Screen& s) {
         // The colour is set and the cursor put on the first cell to draw before the clear, so
         // "Busy" follows the clear with no further move.
         s.ClearScreen();
         s.MoveCursor(10, 1);
         s.PrintLine("Busy");
       },
       "\x1b[91m\x1b[10H\x1b[2JBusy"},
      {"cleared in blue: the text, then an erase below in blue",
       [](Screen& s) {
         // "Busy" is sent from home in 93 on 44. The erase below then fills the rest of the screen
         // with that blue background.
         s.SetColors(14, 1);
         s.ClearScreen();
         s.PrintLine("Busy");
       },
       "\x1b[H\x1b[93;44mBusy\x1b[J"},
      {"the next row's start, raw: CR LF",
       [](Screen& s) {
         // In raw mode a line feed keeps the column, so CR follows it to reach column 1.
         s.MoveCursor(16, 1);
         s.PutChar('x', false);
       },
       "\n\r\x1b[91mx"},
      {"back to a row's start and over blanks: CR and the blanks",
       [](Screen& s) {
         // The blank at column 1 is sent before the colour change: its background is already 0, so
         // it shows the same in the colours in effect.
         s.MoveCursor(15, 2);
         s.PutChar('x', false);
       },
       "\r \x1b[91mx"},
  };
  // Each change is checked three ways: its bytes, the emulator's screen against the model cell for
  // cell, and a third Render that must send nothing.
  for (const Change& c : changes) {
    Screen screen;
    AMenu(screen);
    Renderer renderer(Charset::kUtf8, false);
    renderer.set_raw(c.raw);
    testing::VtermScreen terminal;
    terminal.Feed(renderer.Render(screen));
    c.change(screen);
    const std::string bytes = renderer.Render(screen);
    EXPECT_EQ(bytes, c.bytes) << c.what;
    terminal.Feed(bytes);
    EXPECT_EQ(terminal.Difference(screen), "") << c.what;
    EXPECT_EQ(renderer.Render(screen), "") << c.what << ": sent twice";
  }
}

// Before the first ClearScreen the model has nothing to draw, so nothing is sent. The first frame
// then sets the colours of "Select:", homes, clears, draws only the non-blank text, sets the
// cursor's colour (91) and sends the underline shape last.
TEST(Renderer, FirstFrameClearsOnceAndDrawsOnlyWhatIsNotBlank) {
  Screen screen;
  Renderer renderer(Charset::kUtf8, false);
  EXPECT_EQ(renderer.Render(screen), "") << "nothing before the first clear";
  WaitingForAChoice(screen);
  EXPECT_EQ(renderer.Render(screen),
            "\x1b[0;97;40m\x1b[H\x1b[2J\x1b[15;3HSelect:\x1b[91m\x1b[3 q")
      << "the clear sets the colours of the first letter";
}

// After Invalidate the renderer sends a full clear and repaint, even though the screen did not
// change.
TEST(Renderer, InvalidateDrawsEverythingAgain) {
  Screen screen;
  WaitingForAChoice(screen);
  Renderer renderer(Charset::kUtf8, false);
  const std::string first = renderer.Render(screen);
  renderer.Invalidate();
  const std::string again = renderer.Render(screen);
  EXPECT_TRUE(again.find("\x1b[2J") != std::string::npos) << again;
  EXPECT_TRUE(again.find("Select:") != std::string::npos) << again;
}

// The renderer that never drew sends only the colour reset and the show-cursor sequence. After a
// frame set the underline, Release also restores start shape 2, but only on its first call.
TEST(Renderer, ReleaseGivesTheStartShapeBackOnlyWhenItChanged) {
  TerminalModes modes(false);
  modes.SetStartShape(2);
  Renderer untouched(Charset::kUtf8, false);
  EXPECT_EQ(untouched.Release(modes), "\x1b[0m\x1b[?25h");

  Screen screen;
  WaitingForAChoice(screen);
  Renderer renderer(Charset::kUtf8, false);
  renderer.Render(screen);
  EXPECT_EQ(renderer.Release(modes), "\x1b[0m\x1b[2 q\x1b[?25h");
  EXPECT_EQ(renderer.Release(modes), "\x1b[0m\x1b[?25h") << "forgotten";
}

// The 13 ends the line even with the glyph flag on, so it is sent as LF CR in raw mode. The colour
// reset and the erase below then leave the rest of the screen in the terminal's own colours.
TEST(Renderer, TheLastFrameLeavesTheCursorOnForRelease) {
  Screen screen;
  WaitingForAChoice(screen);
  Renderer renderer(Charset::kUtf8, false);
  renderer.set_raw(true);
  renderer.Render(screen);
  screen.SetCursorShape(CursorShape::kHidden);
  screen.PutChar('d', true);
  screen.PutChar('\r', true);
  EXPECT_EQ(renderer.Finish(screen), "d\n\r\x1b[0m\x1b[J");
  EXPECT_EQ(renderer.Release(TerminalModes(false)), "\x1b[0 q\x1b[?25h")
      << "the colours were given back already";
}

// Finish gives the colours back after output went through, so Release does not send "\x1b[0m"
// again.
TEST(Renderer, AfterOutputWentThroughTheColoursAreGivenBackOnce) {
  Screen screen;
  WaitingForAChoice(screen);
  Renderer renderer(Charset::kUtf8, false);
  renderer.Render(screen);
  screen.SetCursorShape(CursorShape::kHidden);
  renderer.WriteThrough(screen, {16, 1}, "*Break*");
  const std::string end = renderer.Finish(screen);
  EXPECT_NE(end.find("\x1b[0m"), std::string::npos) << end;
  EXPECT_EQ(renderer.Release(TerminalModes(false)), "\x1b[0 q\x1b[?25h");
}

// After a normal end as after a report and the key prompt, and at a stop:
// the key row is off, what the program wrote stays, and the rows from the
// shell's prompt down are in the terminal's own colours.
TEST(Renderer, EveryEndTurnsTheKeyRowOffAndGivesTheColoursBack) {
  // The report starts with CR LF and ends at the prompt with no line end. A second CR LF is
  // written through after it.
  const std::string_view kReportBytes =
      "\r\nDisk full in module SETUP    at address 0003:0015\r\n"
      "\r\nHit any key to return to system";
  enum class Way { kNormal, kReport, kStop };
  for (const Way way : {Way::kNormal, Way::kReport, Way::kStop}) {
    SCOPED_TRACE(static_cast<int>(way));
    Screen screen;
    WaitingForAChoice(screen);
    // The key row is turned on so the first frame draws it on row 25; the assertion below checks
    // that it is there.
    screen.ToggleKeyRow();
    Renderer renderer(Charset::kUtf8, false);
    renderer.set_raw(true);
    renderer.Resize(kScreenRows, kScreenColumns);
    testing::VtermScreen terminal;
    terminal.Feed(renderer.Render(screen));
    ASSERT_EQ(terminal.RowText(kKeyRow).substr(0, 3), U"1  ");
    // For a stop the key row is turned off and the frame left with Leave, without writing anything
    // through.
    if (way == Way::kStop) {
      // A stop leaves the cursor where it stands for the shell.
      screen.ToggleKeyRow();
      terminal.Feed(renderer.Leave(screen));
      terminal.Feed(renderer.Release(TerminalModes(false)));
      EXPECT_EQ(terminal.CursorRow(), 15);
      for (int row = 1; row <= kScreenRows; ++row) {
        EXPECT_EQ(terminal.DefaultBackground(row), row >= 16) << row;
      }
      continue;
    }
    screen.SetCursorShape(CursorShape::kHidden);
    if (way == Way::kReport) {
      terminal.Feed(
          renderer.WriteThrough(screen, screen.display_cursor(), kReportBytes));
      terminal.Feed(renderer.WriteThrough(screen, {}, "\r\n"));
    }
    screen.ToggleKeyRow();
    terminal.Feed(renderer.Finish(screen));
    terminal.Feed(renderer.Release(TerminalModes(false)));
    EXPECT_EQ(terminal.RowText(kKeyRow), std::u32string(kScreenColumns, U' '));
    EXPECT_EQ(terminal.RowText(15).substr(2, 7), U"Select:");
    // A report written from (15, 10) goes down one row for its first CR LF, puts "Disk full" on
    // 16, and puts "Hit any" on 18 after two more. The extra CR LF then brings the prompt to row
    // 19. Without a report, Finish leaves the prompt on row 16.
    const int prompt_row = way == Way::kReport ? 19 : 16;
    EXPECT_EQ(terminal.CursorRow(), prompt_row);
    if (way == Way::kReport) {
      EXPECT_EQ(terminal.RowText(16).substr(0, 9), U"Disk full");
      EXPECT_EQ(terminal.RowText(18).substr(0, 7), U"Hit any");
    }
    for (int row = 1; row <= kScreenRows; ++row) {
      EXPECT_EQ(terminal.DefaultBackground(row), row >= prompt_row) << row;
    }
  }
}

// After WriteThrough, later screen changes are not drawn; only a bell still goes out. The
// written-through text goes one row down, then to column 1.
TEST(Renderer, AfterOutputWentThroughOnlyBellsAreSent) {
  Screen screen;
  WaitingForAChoice(screen);
  Renderer renderer(Charset::kUtf8, false);
  renderer.Render(screen);
  screen.SetCursorShape(CursorShape::kHidden);
  EXPECT_EQ(renderer.WriteThrough(screen, {16, 1}, "*Break*"),
            "\x1b[?25l\x1b[B\r*Break*");
  screen.PrintLine("covered?");
  screen.Beep();
  EXPECT_EQ(renderer.Render(screen), "\a");
}

// The emulator's screen equals the model after every frame, for frames
// built of random operations: text in all colours, moves, scrolls, clears,
// the key row, cursor shapes; on terminals of every size, resized between
// frames, where it shows the view that holds the cursor.
TEST(Renderer, AnEmulatorShowsEveryFrameAsTheModelHasIt) {
  // Sizes include 1 by 1 and 25 by 79, smaller than the model, where the renderer shows the view
  // that holds the cursor.
  struct Size {
    int rows;
    int columns;
  };
  constexpr Size kSizes[] = {{25, 80},  {24, 80}, {20, 60}, {12, 40},
                             {30, 100}, {1, 1},   {25, 79}};
  // A fixed seed makes every run repeat the same operations, so a failure reported by run and
  // frame can be reproduced.
  std::mt19937 random(20240611);
  auto pick = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  for (int run = 0; run < 20; ++run) {
    Screen screen;
    Renderer renderer(Charset::kUtf8, false);
    renderer.set_raw(run % 2 == 0);
    Size size = kSizes[run % std::size(kSizes)];
    testing::VtermScreen terminal(size.rows, size.columns);
    renderer.Resize(size.rows, size.columns);
    screen.ClearScreen();
    for (int frame = 0; frame < 40; ++frame) {
      // On frames 9, 19, 29 and 39 the emulator and renderer change size together. The renderer is
      // invalidated so it repaints the new terminal from a clear.
      if (frame % 10 == 9) {
        size = kSizes[static_cast<std::size_t>(pick(0, std::size(kSizes) - 1))];
        terminal.Resize(size.rows, size.columns);
        renderer.Invalidate();
        renderer.Resize(size.rows, size.columns);
      }
      screen.SetCursorShape(CursorShape::kHidden);
      for (int op = pick(1, 12); op > 0; --op) {
        switch (pick(0, 5)) {
          case 0:
            // Rows are drawn from 1 to 24 because MoveCursor refuses row 25 while the key row is
            // on.
            screen.MoveCursor(pick(1, 24), pick(1, 80));
            break;
          case 1:
            screen.SetColors(pick(0, 31), pick(0, 15));
            break;
          case 2:
            for (int n = pick(1, 90); n > 0; --n) {
              screen.PutChar(static_cast<std::uint8_t>(pick(0, 255)),
                             pick(0, 1) == 1);
            }
            break;
          case 3:
            screen.PrintLine(std::string(static_cast<std::size_t>(pick(0, 9)),
                                         static_cast<char>(pick('a', 'z'))));
            break;
          case 4:
            // Clears and key row toggles are kept to about one in ten picks each, so most frames
            // carry text forward from the frame before.
            if (pick(0, 9) == 0) screen.ClearScreen();
            if (pick(0, 9) == 0) screen.ToggleKeyRow();
            break;
          default:
            screen.SetCursorShape(static_cast<CursorShape>(pick(0, 2)));
            break;
        }
      }
      terminal.Feed(renderer.Render(screen));
      const std::string difference = terminal.Difference(screen);
      ASSERT_EQ(difference, "") << "run " << run << ", frame " << frame;
    }
  }
}

}  // namespace
}  // namespace boral
