// The console's hot paths: the renderer's frames of the program's own
// screens (the menu, the question after choice A, the filled form, a typed
// key), drawn by the real editor, and decoding key bytes. Each frame's size is
// a counter ("bytes"): it is exact, where the times are only as good as the
// machine's quiet.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/key_decoder.h"
#include "console/key_source.h"
#include "console/line_input.h"
#include "console/render.h"
#include "console/screen.h"
#include "console/screen_operations.h"
#include "console/text_output.h"
#include "editor/editor.h"
#include "files/channels.h"

namespace boral {
namespace {

// The program's own screens: the real menu and form, run by the editor on
// a console that only keeps its screen, with scripted answers. Each
// question's screen is kept as it waits for its first key, and the form's
// as the closing pause shows it.
class ScreenConsole : public ScreenOperations, public KeySource {
 public:
  explicit ScreenConsole(std::vector<std::string> answers)
      : ScreenOperations(text_) {
    for (const std::string& answer : answers) {
      for (char byte : answer)
        keys_.push_back(CharKey(static_cast<std::uint8_t>(byte)));
      keys_.push_back(CharKey('\r'));
    }
  }

  std::string InputAnswer(std::string_view prompt,
                          bool question_mark) override {
    keep_next_ = true;
    return line_input_.InputAnswer(prompt, question_mark);
  }
  bool Pause(std::int32_t) override {
    at_pauses.push_back(screen_);
    return false;
  }
  void PollBetweenSteps() override {}

  bool KeyWaiting() override { return !keys_.empty(); }
  Keystroke NextKey() override {
    if (std::exchange(keep_next_, false)) at_questions.push_back(screen_);
    if (keys_.empty())
      throw std::logic_error("more keys asked for than scripted");
    const Keystroke key = keys_.front();
    keys_.pop_front();
    return key;
  }
  void DiscardKeys() override { keys_.clear(); }
  bool from_keyboard() const override { return true; }

  std::vector<Screen> at_questions;
  std::vector<Screen> at_pauses;

 private:
  Screen screen_;
  TextOutput text_{screen_};
  LineInput line_input_{text_, *this, true};
  std::deque<Keystroke> keys_;
  bool keep_next_ = false;
};

// The menu, A, Y, the five answers, the closing pause, the menu again, D;
// run once in a scratch directory, which takes the configuration file.
struct Screens {
  Screen menu, question, form, menu_again;
};

const Screens& ProgramScreens() {
  static const Screens screens = [] {
    ScreenConsole console({"a", "y", "C:\\BBS\\DORINFO1.DEF", "My BBS", "John",
                           "Doe", "30", "d"});
    std::string scratch =
        (std::filesystem::temp_directory_path() / "console_bench.XXXXXX")
            .string();
    const int here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (mkdtemp(scratch.data()) == nullptr || chdir(scratch.c_str()) != 0) {
      std::abort();
    }
    {
      ChannelTable channels;
      Editor editor(console, channels);
      editor.RunMainMenu();
    }
    unlink("BORAL.CFG");
    if (fchdir(here) != 0) std::abort();
    close(here);
    rmdir(scratch.c_str());
    Screens kept;
    kept.menu = console.at_questions.at(0);
    kept.question = console.at_questions.at(1);
    kept.form = console.at_pauses.at(0);
    kept.menu_again = console.at_questions.at(7);
    return kept;
  }();
  return screens;
}

void WaitForAnswer(Screen& screen) {
  screen.SetCursorShape(CursorShape::kUnderline);
}

void CountBytes(benchmark::State& state, std::size_t bytes) {
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_MenuFirstFrame(benchmark::State& state) {
  const Screen& menu = ProgramScreens().menu;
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
  const Screens& screens = ProgramScreens();
  ScreenChange(state, {&screens.menu}, screens.question);
}
BENCHMARK(BM_MenuToQuestion);

void BM_FormBackToMenu(benchmark::State& state) {
  const Screens& screens = ProgramScreens();
  ScreenChange(state, {&screens.menu, &screens.form}, screens.menu_again);
}
BENCHMARK(BM_FormBackToMenu);

// One letter typed at the menu's "Select:" and rubbed out again: the two
// frames of each iteration.
void BM_TypedKeyFrames(benchmark::State& state) {
  Screen screen = ProgramScreens().menu;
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
