// The console's hot paths: the renderer's frames of the program's own
// screens (the menu, the question after choice A, the filled form, a typed
// key) and decoding key bytes. Each frame's size is a counter ("bytes"): it
// is exact, where the times are only as good as the machine's quiet.
#include <benchmark/benchmark.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "console/key_decoder.h"
#include "console/render.h"
#include "console/screen.h"

namespace boral {
namespace {

// The screens, drawn by the same screen operations as the editor's.

void WaitForAnswer(Screen& screen) {
  screen.SetCursorShape(CursorShape::kUnderline);
}

void Answer(Screen& screen, std::string_view answer) {
  screen.SetCursorShape(CursorShape::kHidden);
  for (char byte : answer) {
    screen.PutChar(static_cast<std::uint8_t>(byte), true);
  }
  screen.PutChar('\r', true);
}

void DrawMenu(Screen& screen) {
  struct Piece {
    int column, colour;
    std::string_view text;
  };
  static constexpr Piece kTitle[] = {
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
  };
  struct Choice {
    int row;
    std::string_view letter, text;
  };
  static constexpr Choice kChoices[] = {
      {7, "A", "Create Configuration File "},
      {9, "B", "Initialize Or Reset Tiq Boral Fenno Scores"},
      {11, "C", "Initialize Or Reset Alltime High Score"},
      {13, "D", "Exit Config And Scoreboard Editor"},
  };
  screen.ClearScreen();
  for (const Piece& piece : kTitle) {
    screen.MoveCursor(1, piece.column);
    screen.SetColors(piece.colour, 0);
    screen.PrintLine(piece.text);
  }
  screen.SetColors(15, 0);
  screen.MoveCursor(3, 1);
  screen.PrintLine(
      "This will create your Tiq Boral Fenno config file and scoreboard.");
  screen.PrintLine(
      "You MUST run B and C initially to set up the scoreboard files.");
  for (const Choice& choice : kChoices) {
    screen.MoveCursor(choice.row, 1);
    screen.SetColors(12, 0);
    screen.PrintLine(choice.letter);
    screen.MoveCursor(choice.row, 3);
    screen.SetColors(15, 0);
    screen.PrintLine(choice.text);
  }
  screen.MoveCursor(15, 3);
  screen.SetColors(15, 0);
  screen.PrintLine("Select:");
  screen.MoveCursor(15, 10);
  screen.SetColors(12, 0);
  WaitForAnswer(screen);
}

// Choice A: the warning and the Y/N question.
void DrawQuestion(Screen& screen) {
  Answer(screen, "a");
  screen.ClearScreen();
  screen.MoveCursor(5, 1);
  screen.SetColors(15, 0);
  screen.PrintLine("This option will erase your current BORAL.CFG and write");
  screen.PrintLine("a new config with the parameters you specify here!");
  screen.MoveCursor(7, 1);
  screen.PrintInline("Are you sure you want to continue (Y/N)? ");
  WaitForAnswer(screen);
}

// Y, the five answers and the closing lines, as the pause shows them.
void FillForm(Screen& screen) {
  struct Question {
    int row;
    std::string_view letter, text, answer;
  };
  static constexpr Question kQuestions[] = {
      {9, "A", "Enter the full path name to your DORINFO1.DEF file",
       "C:\\BBS\\DORINFO1.DEF"},
      {11, "B", "Enter the name of your BBS", "My BBS"},
      {13, "C", "Enter your first name as shown in your BBS drop file", "John"},
      {15, "D", "Enter your last name as shown in your BBS drop file", "Doe"},
      {19, "E", "How many turns should your players have ", "30"},
  };
  Answer(screen, "y");
  for (const Question& question : kQuestions) {
    screen.MoveCursor(question.row, 1);
    screen.SetColors(12, 0);
    screen.PrintLine(question.letter);
    screen.MoveCursor(question.row, 3);
    screen.SetColors(15, 0);
    screen.PrintLine(question.text);
    screen.MoveCursor(question.row + 1, 3);
    screen.SetColors(11, 0);
    Answer(screen, question.answer);
  }
  screen.MoveCursor(22, 1);
  screen.PrintLine(
      "Please wait while your configuration files are made...............");
  screen.MoveCursor(23, 1);
  screen.SetColors(15, 0);
  screen.PrintLine("Another Kestrow winner!");
}

void CountBytes(benchmark::State& state, std::size_t bytes) {
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_MenuFirstFrame(benchmark::State& state) {
  Screen menu;
  DrawMenu(menu);
  std::size_t bytes = 0;
  for (auto _ : state) {
    Renderer renderer(Charset::kUtf8, false);
    renderer.set_raw(true);
    const std::string frame = renderer.Render(menu);
    bytes = frame.size();
    benchmark::DoNotOptimize(frame.data());
  }
  CountBytes(state, bytes);
}
BENCHMARK(BM_MenuFirstFrame);

// To the screen `after` from the last of `before`; each iteration starts
// from a copy of the renderer that has drawn the screens of `before`.
void ScreenChange(benchmark::State& state,
                  std::initializer_list<const Screen*> before,
                  const Screen& after) {
  Renderer drawn(Charset::kUtf8, false);
  drawn.set_raw(true);
  for (const Screen* screen : before) drawn.Render(*screen);
  std::size_t bytes = 0;
  for (auto _ : state) {
    Renderer renderer = drawn;
    const std::string frame = renderer.Render(after);
    bytes = frame.size();
    benchmark::DoNotOptimize(frame.data());
  }
  CountBytes(state, bytes);
}

void BM_MenuToQuestion(benchmark::State& state) {
  Screen menu;
  DrawMenu(menu);
  Screen question = menu;
  DrawQuestion(question);
  ScreenChange(state, {&menu}, question);
}
BENCHMARK(BM_MenuToQuestion);

void BM_FormBackToMenu(benchmark::State& state) {
  Screen form;
  DrawMenu(form);
  const Screen first_menu = form;
  DrawQuestion(form);
  FillForm(form);
  form.SetCursorShape(CursorShape::kHidden);
  Screen menu = form;
  DrawMenu(menu);
  ScreenChange(state, {&first_menu, &form}, menu);
}
BENCHMARK(BM_FormBackToMenu);

// One letter typed at the menu's "Select:" and rubbed out again: the two
// frames of each iteration.
void BM_TypedKeyFrames(benchmark::State& state) {
  Screen screen;
  DrawMenu(screen);
  Renderer renderer(Charset::kUtf8, false);
  renderer.set_raw(true);
  renderer.Render(screen);
  std::size_t typed = 0, rubbed_out = 0;
  for (auto _ : state) {
    screen.SetCursorShape(CursorShape::kHidden);
    screen.PutChar('x', true);
    WaitForAnswer(screen);
    typed = renderer.Render(screen).size();
    screen.SetCursorShape(CursorShape::kHidden);
    screen.PlaceCursor({15, 10});
    screen.PutChar(' ', true);
    screen.PlaceCursor({15, 10});
    WaitForAnswer(screen);
    rubbed_out = renderer.Render(screen).size();
  }
  state.counters["typed bytes"] = static_cast<double>(typed);
  state.counters["rubbed out bytes"] = static_cast<double>(rubbed_out);
}
BENCHMARK(BM_TypedKeyFrames);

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
