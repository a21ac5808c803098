// The console as the program uses it: the screen, the terminal it is drawn
// on, the keys, line input and the pause, with the facts found at start-up.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "console/key_commands.h"
#include "console/keyboard.h"
#include "console/line_input.h"
#include "console/pause.h"
#include "console/printer.h"
#include "console/render.h"
#include "console/screen.h"
#include "console/screen_operations.h"
#include "console/text_output.h"
#include "console/tty.h"
#include "system/clock.h"
#include "system/input_note.h"
#include "system/outlet.h"
#include "system/signal_note.h"

namespace boral {

struct ConsoleSetup {
  bool stdin_console = false;
  bool stdout_console = false;
  int terminal_fd = -1;  // the controlling terminal, or -1
  // The locale's character set; where it is not UTF-8 the terminal is
  // asked which it shows.
  Charset charset = Charset::kUtf8;
  bool linux_console = false;
  // No cursor addressing: the terminal gets the plain transcript that a
  // redirected standard output gets, while its keys are still read.
  bool plain = false;
  // Started as a job of an interactive shell, which takes the terminal
  // back when the job stops: Ctrl+Z stops the job instead of typing.
  bool job_control = false;
};

// The console drives: every wait of the program is its loop's turn (draw
// what changed, wait for input, a signal or a deadline, then dispatch what
// came), and line input takes its keys from it.
class Console : public KeySource, public ScreenOperations {
 public:
  Console(const ConsoleSetup& setup, SignalNote& note, Clock& clock);
  ~Console() override;
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Console start: raw mode and the terminal's size and cursor shape;
  // nothing visible changes.
  void Start();
  // Console end: the last frame, the cursor shown in its start shape,
  // the terminal given back.
  void End();

  Screen& screen() { return screen_; }
  const ConsoleSetup& setup() const { return setup_; }

  // What the editor asks of it beyond the screen operations.
  std::string InputAnswer(std::string_view prompt,
                          bool question_mark) override {
    return line_input_.InputAnswer(prompt, question_mark);
  }
  // Waits `seconds` or until a key goes down after the pause began; that
  // key stays queued for the next question. True when a key ended it.
  bool Pause(std::int32_t seconds) override;
  // Serves the keyboard commands noted so far (printer echo, the hold),
  // between the steps of the editor.
  void PollBetweenSteps() override;

  // Writes to standard output past the screen: on the console from the
  // display cursor, after bringing the terminal up to date.
  void WriteToStandardOutput(std::string_view bytes);
  // Waits for one key and takes it, after discarding those waiting.
  void TakeOneKey();
  // Waits `length`, or until a termination signal arrives.
  void Delay(std::chrono::milliseconds length);

  // The keys, for line input.
  bool KeyWaiting() override;
  Keystroke NextKey() override;
  void DiscardKeys() override;
  bool from_keyboard() const override { return keyboard_ != nullptr; }

 private:
  // The loop's turn: draw what changed, then wait until `fd` can be read
  // (-1: never) or `deadline` passes, serving the signals noted meanwhile.
  // True when `fd` can be read (or has gone: the read will tell).
  bool Await(int fd, std::optional<Clock::TimePoint> deadline);
  void OnSignal(int signal_number);
  // Takes what the terminal sent, and serves the answers among it.
  void ReadKeyboard();
  // Waits until something comes from the keyboard: a key, or a key that
  // queues nothing. Returns at once where keys never wait.
  void WaitForKey();
  void ServeReplies();
  void TakeReply(const Reply& reply);
  // A key from the keyboard queue, waiting for one.
  Keystroke TakeKey();
  void TogglePrinterEcho();
  void SettleReplies();

  void QueryTerminal();
  void CheckSize();
  // The screen is drawn on the terminal.
  bool drawn() const { return tty_.present() && !setup_.plain; }
  // Sends the renderer's bytes for the next frame.
  void Present();
  // Writes the renderer's bytes that `frame` makes.
  template <typename Frame>
  void Send(Frame frame);
  void Suspend();
  void Resume();
  // The terminal answered the kitty keyboard query: every key going down
  // is reported from now on, and the keyboard commands are offered.
  void UseKittyKeyboard();
  void PushKeyboardFlags();

  ConsoleSetup setup_;
  SignalNote& note_;
  Clock& clock_;
  // Standard output and input, without blocking where the other end may
  // stall.
  int standard_output_fd_;
  int standard_input_fd_;
  Outlet standard_outlet_;
  Screen screen_;
  LineWriter standard_output_;  // used when standard output is redirected
  TextOutput text_;
  Tty tty_;
  Renderer renderer_;
  KeyCommands commands_;
  Printer printer_;
  bool printer_echo_ = false;
  bool kitty_keyboard_ = false;  // the terminal has the kitty protocol
  // When the start-up questions went out; none: they did not.
  std::optional<Clock::TimePoint> asked_at_;
  bool finished_ = false;         // the last frame went out
  bool continue_served_ = false;  // our own stop's continue, already met
  // The keys: the terminal's when standard input is it, else the bytes of
  // standard input.
  std::unique_ptr<Keyboard> keyboard_;
  std::unique_ptr<StandardInputKeys> stdin_keys_;
  // Whether the keyboard may have sent something since it was last read:
  // between the steps it is read only then.
  std::optional<InputNote> input_note_;
  LineInput line_input_;
};

}  // namespace boral
