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
  screen.ClearScreen();
  screen.MoveCursor(15, 3);
  screen.SetColors(15, 0);
  screen.PrintLine("Select:");
  screen.MoveCursor(15, 10);
  screen.SetColors(12, 0);
  screen.SetCursorShape(CursorShape::kUnderline);
}

struct Change {
  const char* what;
  std::function<void(Screen&)> change;
  std::string bytes;  // what the renderer sends for it
  bool raw = true;
};

TEST(Renderer, BytesForEachChange) {
  const Change changes[] = {
      {"nothing", [](Screen&) {}, ""},
      {"a letter typed at the cursor",
       [](Screen& s) {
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
      {"two rows down and right, not raw: the address is no longer",
       [](Screen& s) {
         s.SetCursorShape(CursorShape::kHidden);
         s.MoveCursor(17, 12);
         s.PutChar('x', false);
       },
       "\x1b[?25l\x1b[17;12Hx", false},
      {"another colour: only the foreground changes",
       [](Screen& s) {
         s.SetCursorShape(CursorShape::kHidden);
         s.SetColors(14, 0);
         s.PutChar('y', false);
       },
       "\x1b[?25l\x1b[93my"},
      {"a blinking letter on blue",
       [](Screen& s) {
         s.SetCursorShape(CursorShape::kHidden);
         s.SetColors(17, 1);
         s.PutChar('z', false);
       },
       "\x1b[?25l\x1b[5;34;44mz"},
      {"a letter back to the left: backspaces",
       [](Screen& s) {
         s.SetCursorShape(CursorShape::kHidden);
         s.MoveCursor(15, 8);
         s.PutChar('!', false);
       },
       "\x1b[?25l\b\b!"},
      {"far away: an absolute address",
       [](Screen& s) {
         s.SetCursorShape(CursorShape::kHidden);
         s.MoveCursor(2, 40);
         s.PutChar('q', false);
       },
       "\x1b[?25l\x1b[2;40Hq"},
      {"a glyph of code page 437 as UTF-8",
       [](Screen& s) {
         s.SetCursorShape(CursorShape::kHidden);
         s.PutChar(0xDB, false);
       },
       "\x1b[?25l\xe2\x96\x88"},
  };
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

TEST(Renderer, FirstFrameClearsOnceAndDrawsOnlyWhatIsNotBlank) {
  Screen screen;
  Renderer renderer(Charset::kUtf8, false);
  EXPECT_EQ(renderer.Render(screen), "") << "nothing before the first clear";
  WaitingForAChoice(screen);
  EXPECT_EQ(renderer.Render(screen),
            "\x1b[0;37;40m\x1b[H\x1b[2J\x1b[15;3H\x1b[97mSelect:\x1b[91m"
            "\x1b[3 q");
}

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

TEST(Renderer, ReleaseGivesTheStartShapeBackOnlyWhenItChanged) {
  Renderer untouched(Charset::kUtf8, false);
  EXPECT_EQ(untouched.Release(), "\x1b[0m\x1b[?25h");

  Screen screen;
  WaitingForAChoice(screen);
  Renderer renderer(Charset::kUtf8, false);
  renderer.SetStartShape(2);
  renderer.Render(screen);
  EXPECT_EQ(renderer.Release(), "\x1b[0m\x1b[2 q\x1b[?25h");
  EXPECT_EQ(renderer.restore_bytes(), "\x1b[0m\x1b[2 q\x1b[?25h");

  Renderer linux_console(Charset::kUtf8, true);
  EXPECT_EQ(linux_console.restore_bytes(), "\x1b[0m\x1b[?0c\x1b[?25h");
}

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
  struct Size {
    int rows;
    int columns;
  };
  constexpr Size kSizes[] = {{25, 80},  {24, 80}, {20, 60}, {12, 40},
                             {30, 100}, {1, 1},   {25, 79}};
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
