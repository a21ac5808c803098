// The console's hot paths: drawing the menu into the screen model, the diff
// that renders it, and decoding key bytes. Bytes per frame are counted too.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "console/key_decoder.h"
#include "console/render.h"
#include "console/screen.h"

namespace boral {
namespace {

void DrawMenuLike(Screen& screen) {
  screen.ClearScreen();
  for (int row = 1; row <= 15; row += 2) {
    screen.MoveCursor(row, 1);
    screen.SetColors(row % 2 ? 12 : 15, 0);
    screen.PrintLine(
        "Initialize Or Reset Tiq Boral Fenno Scores and more text");
  }
  screen.MoveCursor(15, 10);
}

void BM_FirstFrame(benchmark::State& state) {
  for (auto _ : state) {
    Screen screen;
    Renderer renderer(true, false);
    DrawMenuLike(screen);
    screen.SetCursorShape(CursorShape::kUnderline);
    benchmark::DoNotOptimize(renderer.Render(screen));
  }
}
BENCHMARK(BM_FirstFrame);

void BM_TypedLetterFrame(benchmark::State& state) {
  Screen screen;
  Renderer renderer(true, false);
  DrawMenuLike(screen);
  screen.SetCursorShape(CursorShape::kUnderline);
  renderer.Render(screen);
  std::uint8_t letter = 'a';
  for (auto _ : state) {
    screen.PlaceCursor({15, 10});
    screen.PutChar(letter, true);
    letter = letter == 'z' ? 'a' : static_cast<std::uint8_t>(letter + 1);
    screen.SetCursorShape(CursorShape::kUnderline);
    benchmark::DoNotOptimize(renderer.Render(screen));
  }
}
BENCHMARK(BM_TypedLetterFrame);

void BM_DecodeKeys(benchmark::State& state) {
  const std::string bytes =
      "hello world\x1b[D\x1b[1;5C\x1b[3~\xc3\xa9\r\x1b[15;2~abc";
  KeyDecoder decoder(true);
  std::vector<Keystroke> keys;
  for (auto _ : state) {
    keys.clear();
    decoder.Feed(bytes, keys);
    benchmark::DoNotOptimize(keys.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_DecodeKeys);

}  // namespace
}  // namespace boral
