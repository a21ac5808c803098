// Fuzzes the renderer with random screen operations, rendered as frames and
// fed to libvterm, a real terminal emulator. After every frame the emulator
// must show the model cell for cell, colours, blink and cursor included.
//
// Input: one byte of set-up (bit 0: raw mode), then operations of two bytes
// each, an opcode and an argument (a third byte for a move):
//   0  move the cursor (row, column from the next two bytes)
//   1  colours (foreground, background from the argument)
//   2  a byte as text or control code      3  a byte as a glyph (echo)
//   4  a line of the argument's length      5  clear the screen
//   6  the key row on or off                7  cursor shape
//   8  a frame: render and compare         9  forget what is shown
//  10  the window is resized, to a size picked by the argument
//  11  a run of blanks of the argument's length (erases, tails, repaints)

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

#include "console/render.h"
#include "console/screen.h"
#include "errors/run_error.h"
#include "tests/support/vterm_screen.h"

namespace {

using boral::CursorShape;
using boral::Renderer;
using boral::Screen;

void Fail(const std::string& what) {
  std::fprintf(stderr, "the emulator differs from the model: %s\n",
               what.c_str());
  std::abort();
}

struct Size {
  int rows;
  int columns;
};
// Larger, the same, smaller in either direction, and the least there is.
constexpr Size kSizes[] = {{25, 80},  {24, 80}, {20, 60}, {12, 40},
                           {30, 100}, {25, 79}, {1, 1}};

void CompareFrame(Renderer& renderer, const Screen& screen,
                  boral::testing::VtermScreen& terminal) {
  const std::string bytes = renderer.Render(screen);
  // The terminal is left as found until the program's first clear; bells
  // excepted.
  if (screen.clears() == 0) {
    if (bytes.find_first_not_of('\a') != std::string::npos) {
      Fail("bytes sent before the first clear");
    }
    return;
  }
  terminal.Feed(bytes);
  const std::string difference = terminal.Difference(screen);
  if (!difference.empty()) Fail(difference);
}

void Apply(Screen& screen, std::uint8_t op, const std::uint8_t* arg) {
  switch (op) {
    case 0:
      screen.MoveCursor(arg[0] % 25 + 1, arg[1] % 80 + 1);
      break;
    case 1:
      screen.SetColors(arg[0] % 32, arg[0] / 32 * 2 + arg[0] % 2);
      break;
    case 2:
      screen.PutChar(arg[0], false);
      break;
    case 3:
      screen.PutChar(arg[0], true);
      break;
    case 4:
      screen.PrintLine(
          std::string(arg[0] % 100, static_cast<char>('A' + arg[0] % 26)));
      break;
    case 5:
      screen.ClearScreen();
      break;
    case 6:
      screen.ToggleKeyRow();
      break;
    case 11:
      screen.PrintInline(std::string(arg[0] % 100, ' '));
      break;
    default:
      screen.SetCursorShape(static_cast<CursorShape>(arg[0] % 3));
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 1) return 0;
  Screen screen;
  Renderer renderer(boral::Charset::kUtf8, false);
  renderer.set_raw((data[0] & 1) != 0);
  boral::testing::VtermScreen terminal;
  std::size_t i = 1;
  while (i + 1 < size) {
    const std::uint8_t op = data[i] % 12;
    const std::uint8_t* arg = &data[i + 1];
    i += op == 0 ? 3 : 2;
    if (op == 0 && i > size) break;
    if (op == 8) {
      CompareFrame(renderer, screen, terminal);
    } else if (op == 9) {
      renderer.Invalidate();
    } else if (op == 10) {
      // As on a window-size signal: everything is drawn again.
      const Size& to = kSizes[arg[0] % std::size(kSizes)];
      terminal.Resize(to.rows, to.columns);
      renderer.Invalidate();
      renderer.Resize(to.rows, to.columns);
    } else {
      try {
        Apply(screen, op, arg);
      } catch (const boral::RunError&) {
        // A move to the key row while it is on: refused, nothing changes.
      }
    }
  }
  CompareFrame(renderer, screen, terminal);
  return 0;
}
