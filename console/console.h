// The console as the program uses it: the screen, the terminal it is drawn
// on, the keys, line input and the pause, with the facts found at start-up.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "system/clock.h"
#include "console/key_commands.h"
#include "console/keyboard.h"
#include "console/line_input.h"
#include "console/pause.h"
#include "console/printer.h"
#include "console/render.h"
#include "console/screen.h"
#include "console/text_output.h"
#include "console/tty.h"
#include "console/wait.h"
#include "system/outlet.h"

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

class Console : public WaitHooks, public CommandServices, public ReplyHandler {
 public:
  Console(const ConsoleSetup& setup, Clock& clock);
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
  // The program's text: onto the screen, or to a redirected standard output.
  TextOutput& text() { return text_; }
  const Tty& tty() const { return tty_; }
  KeySource& keys() { return *keys_; }
  // Tests put a scripted source in place of the keyboard.
  void set_keys(KeySource& keys) { keys_ = &keys; }
  // The keyboard commands, serviced between the steps of the editor.
  KeyCommands& commands() { return commands_; }
  const ConsoleSetup& setup() const { return setup_; }

  std::string InputAnswer(std::string_view prompt, bool question_mark) {
    return line_input_.InputAnswer(prompt, question_mark);
  }
  void Pause(std::int32_t seconds);

  // Writes to standard output past the screen: on the console from the
  // display cursor, after bringing the terminal up to date.
  void WriteToStandardOutput(std::string_view bytes);
  // Waits for one key and takes it, after discarding those waiting.
  void TakeOneKey();
  // Waits `length`, or until a termination signal arrives.
  void Delay(std::chrono::milliseconds length);

  void BeforeWait() override;
  void OnSignal(int signal_number) override;
  void TakeReply(const Reply& reply) override;

  void WatchTypedKeys() override;
  void TogglePrinterEcho() override;
  void WaitWhileHolding() override;

 private:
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
  bool kitty_keyboard_ = false;         // the terminal has the kitty protocol
  // When the start-up questions went out; none: they did not.
  std::optional<Clock::TimePoint> asked_at_;
  bool finished_ = false;  // the last frame went out
  bool continue_served_ = false;  // our own stop's continue, already met
  std::unique_ptr<Keyboard> keyboard_;  // on the terminal, when stdin is it
  std::unique_ptr<KeySource> stdin_keys_;  // when stdin is not
  NoInputWatch no_input_;
  KeySource* keys_;
  LineInput line_input_;
};

}  // namespace boral
