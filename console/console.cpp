// The console's loop (draw what changed, wait, dispatch), its start and
// end, and what the editor and line input ask of it.
#include "console/console.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "errors/run_error.h"
#include "system/ready.h"

namespace boral {
namespace {

// At the end, answers still due are waited for until this long after the
// questions went out: a slow link answers late, but a terminal that has
// said nothing by then never will.
constexpr std::chrono::seconds kAnswerTimeout{2};
// After a termination signal, an answer still due is waited for this long
// at most.
constexpr std::chrono::milliseconds kAnswerTimeoutWhenEnding{500};

}  // namespace

Console::Console(const ConsoleSetup& setup, SignalNote& note, Clock& clock)
    : ScreenOperations(text_),
      setup_(setup),
      note_(note),
      clock_(clock),
      standard_output_fd_(OpenOwnDescription(STDOUT_FILENO, O_WRONLY)),
      standard_input_fd_(OpenOwnDescription(STDIN_FILENO, O_RDONLY)),
      standard_outlet_(standard_output_fd_, note, clock),
      standard_output_(
          [this](std::string_view bytes) { standard_outlet_.Write(bytes); }),
      text_(screen_),
      tty_(setup.terminal_fd,
           setup.terminal_fd >= 0 && !setup.plain
               ? std::optional<TerminalModes>(setup.linux_console)
               : std::nullopt,
           note, clock),
      renderer_(setup.charset, setup.linux_console),
      printer_(note, clock),
      keyboard_(
          setup.stdin_console
              ? std::make_unique<Keyboard>(
                    standard_input_fd_, setup.charset == Charset::kUtf8, clock)
              : nullptr),
      stdin_keys_(setup.stdin_console ? nullptr
                                      : std::make_unique<StandardInputKeys>(
                                            standard_input_fd_)),
      line_input_(text_, *this, setup.stdin_console || setup.stdout_console) {
  if (!setup.stdout_console || setup.plain) text_.Redirect(&standard_output_);
  if (setup.stdout_console && setup.plain) {
    // The transcript goes to the terminal: in its own set, with the typing
    // that its raw mode no longer echoes.
    standard_output_.set_terminal_charset(setup.charset);
    text_.EchoTyping(setup.charset);
  }
  if (keyboard_) {
    keyboard_->set_watch(&commands_);
    keyboard_->set_stop_key(setup.job_control);
    // Only on a description of our own: the signal's owner is the
    // description's, shared with whoever else holds it.
    if (standard_input_fd_ != STDIN_FILENO)
      input_note_.emplace(standard_input_fd_);
  }
}

Console::~Console() {
  input_note_.reset();
  CloseOwnDescription(standard_output_fd_, STDOUT_FILENO);
  CloseOwnDescription(standard_input_fd_, STDIN_FILENO);
}

void Console::Start() {
  tty_.set_keep_signals(!setup_.stdin_console);
  tty_.EnterRawMode();
  renderer_.set_raw(tty_.raw());
  if (keyboard_) {
    const termios* found = tty_.saved_termios();
    keyboard_->NoteTypedAhead(found != nullptr && (found->c_lflag & ICANON) &&
                              (found->c_iflag & ICRNL));
  }
  CheckSize();
  QueryTerminal();
}

void Console::CheckSize() {
  if (const auto size = tty_.Size())
    renderer_.Resize(size->rows, size->columns);
}

void Console::Present() {
  if (drawn() && !finished_) Send([&] { return renderer_.Render(screen_); });
}

// The start-up questions go out with the first frame: their time is noted.
template <typename Frame>
void Console::Send(Frame frame) {
  const bool asking = renderer_.asking();
  tty_.Write(frame());
  if (asking && !renderer_.asking()) asked_at_ = clock_.Now();
}

// The shell gets the terminal with the rows below what was drawn in its
// own colours. Resume draws everything again.
void Console::Suspend() {
  if (tty_.present()) {
    tty_.Suspend(drawn() ? renderer_.Leave(screen_) +
                               renderer_.Release(*tty_.modes())
                         : "");
  }
  renderer_.set_raw(tty_.raw());
}

void Console::Resume() {
  tty_.Resume();
  renderer_.set_raw(tty_.raw());
  renderer_.Invalidate();
  PushKeyboardFlags();
  CheckSize();
  // A terminal without cursor addressing gets the row being typed again,
  // below what the shell wrote meanwhile.
  if (text_.echoes_typing()) text_.ShowTypingAgain();
}

void Console::UseKittyKeyboard() {
  kitty_keyboard_ = true;
  commands_.set_offered(true);
  PushKeyboardFlags();
}

// Only in raw mode: pushed flags turn Enter and Ctrl+C into sequences,
// which a shell would not understand.
void Console::PushKeyboardFlags() {
  if (!kitty_keyboard_ || !tty_.raw() || tty_.modes() == nullptr ||
      tty_.modes()->keyboard_flags_pushed()) {
    return;
  }
  tty_.PushKeyboardFlags();
  keyboard_->UseKittyProtocol(true);
}

// The answers are taken as they come, while the program goes on. Only
// asked where the keys are read: an answer would otherwise be left for the
// next program to read as typing.
void Console::QueryTerminal() {
  if (!keyboard_ || !drawn() || !tty_.OwnsInput() || setup_.linux_console) {
    return;
  }
  const bool probe = setup_.charset != Charset::kUtf8;
  // Until the terminal says which set it shows, only ASCII is safe.
  if (probe) renderer_.SetCharset(Charset::kAscii);
  renderer_.AskWithFirstFrame(std::string(TerminalModes::Questions()), probe);
  keyboard_->ExpectReplies(probe);
}

void Console::TakeReply(const Reply& reply) {
  if (reply.kind == Reply::Kind::kCursorStyle) {
    tty_.SetStartShape(reply.style);
  } else if (reply.kind == Reply::Kind::kCursorPosition &&
             setup_.charset != Charset::kUtf8) {
    renderer_.SetCharset(
        ProbedCharset(reply.column, setup_.charset == Charset::kLatin1));
  } else if (reply.kind == Reply::Kind::kKeyboardFlags) {
    UseKittyKeyboard();
  }
}

void Console::End() {
  standard_output_.Flush();
  if (screen_.key_row_on()) screen_.ToggleKeyRow();
  if (!tty_.present()) return;
  if (drawn()) Send([&] { return renderer_.Finish(screen_); });
  // The last frame stands: waits from here on draw nothing.
  finished_ = true;
  try {
    SettleReplies();
  } catch (const EndRequested&) {
    // Asked to end again, or the terminal went: no answer to wait for.
  }
  tty_.Restore(drawn() ? renderer_.Release(*tty_.modes()) : "");
}

// An answer still due is waited for, then everything the terminal sent is
// discarded with it, so that nothing is left for the shell to read.
void Console::SettleReplies() {
  if (!keyboard_ || !asked_at_) return;
  Clock::TimePoint deadline = *asked_at_ + kAnswerTimeout;
  if (note_.ending()) {
    deadline = std::min(deadline, clock_.Now() + kAnswerTimeoutWhenEnding);
  }
  ReadKeyboard();
  if (!keyboard_->replies_due()) return;
  while (keyboard_->replies_due() && Await(keyboard_->fd(), deadline)) {
    ReadKeyboard();
  }
  // What came with the answers, or an answer cut short, goes too.
  tcflush(keyboard_->fd(), TCIFLUSH);
}

void Console::WriteToStandardOutput(std::string_view bytes) {
  if (setup_.stdout_console && !setup_.plain) {
    if (tty_.present()) {
      Send([&] {
        return renderer_.WriteThrough(screen_, screen_.display_cursor(), bytes);
      });
    }
  } else {
    standard_output_.Flush();
    standard_outlet_.Write(bytes);
  }
}

void Console::Delay(std::chrono::milliseconds length) {
  AwaitReady(note_, -1, 0, clock_.Now() + length, clock_);
}

bool Console::Await(int fd, std::optional<Clock::TimePoint> deadline) {
  for (;;) {
    // Everything written so far is out before the program blocks: a prompt
    // that ends without a line end included.
    standard_output_.Flush();
    Present();
    const Event event =
        Wait(note_, {fd, POLLIN}, deadline, clock_, /*serve_signals=*/true);
    switch (event.kind) {
      case Event::Kind::kSignals:
        for (const int signal_number : event.signals) OnSignal(signal_number);
        continue;
      case Event::Kind::kTimedOut:
        return false;
      default:
        return true;
    }
  }
}

void Console::ReadKeyboard() {
  keyboard_->ReadAvailable();
  ServeReplies();
  // The whole job gets the signal, as from the terminal: a pipeline's other
  // members stop too, and the shell sees the job stopped. Ours is served at
  // the next wait, where the terminal is given back.
  if (keyboard_->TakeStop()) kill(0, SIGTSTP);
}

void Console::ServeReplies() {
  if (!keyboard_->has_replies()) return;
  for (const Reply& reply : keyboard_->TakeReplies()) TakeReply(reply);
}

bool Console::KeyWaiting() {
  if (!keyboard_) return true;  // bytes never pause
  // Keys already queued are served without asking the terminal for more:
  // a paste queues thousands, and each look costs a poll().
  if (!keyboard_->HasKey()) ReadKeyboard();
  return keyboard_->HasKey();
}

// A termination signal is looked at before every key: keys that keep
// coming never leave the wait time to see it. The commands noted while
// the user thinks are served as they come, not only when the answer is in.
Keystroke Console::NextKey() {
  if (note_.ending()) throw EndRequested{};
  if (!keyboard_) {
    for (;;) {
      if (const auto key = stdin_keys_->TryNext()) return *key;
      Await(stdin_keys_->fd(), std::nullopt);
    }
  }
  while (!KeyWaiting()) {
    PollBetweenSteps();
    if (KeyWaiting()) break;
    WaitForKey();
  }
  return keyboard_->Take();
}

Keystroke Console::TakeKey() {
  if (note_.ending()) throw EndRequested{};
  while (!KeyWaiting()) WaitForKey();
  return keyboard_->Take();
}

void Console::DiscardKeys() {
  if (keyboard_) keyboard_->Discard();
}

// Until a key goes down: one that queues nothing (Shift alone) included.
void Console::WaitForKey() {
  if (!keyboard_) return;
  const std::uint64_t seen = keyboard_->keys_down();
  for (;;) {
    ReadKeyboard();
    if (keyboard_->keys_down() != seen) return;
    if (keyboard_->Pending()) {
      // A lone ESC, or the start of a sequence cut by the connection.
      if (!Await(keyboard_->fd(), keyboard_->Deadline())) {
        keyboard_->Expire();
        ServeReplies();
      }
      continue;
    }
    Await(keyboard_->fd(), std::nullopt);
  }
}

void Console::TakeOneKey() {
  DiscardKeys();
  if (keyboard_) {
    TakeKey();
  } else {
    NextKey();
  }
}

// A partial sequence counts as a key: it is one on its way, and a lone ESC
// would otherwise wait out the escape timeout first. Answers and key
// releases are no key going down.
bool Console::Pause(std::int32_t seconds) {
  const std::optional<Clock::TimePoint> deadline =
      PauseDeadline(seconds, clock_.Now());
  if (!keyboard_) return Await(-1, deadline);
  ReadKeyboard();
  const std::uint64_t seen = keyboard_->keys_down();
  for (;;) {
    if (!Await(keyboard_->fd(), deadline)) return false;
    ReadKeyboard();
    if (keyboard_->keys_down() != seen || keyboard_->Pending()) return true;
  }
}

// Printer echo first; the hold then lasts until a key goes down that ends
// it, the screen brought up to date and signals served meanwhile.
void Console::PollBetweenSteps() {
  if (!keyboard_) return;
  // No system call when nothing came: a step costs a few instructions.
  if (!input_note_ || input_note_->TakeArrival()) ReadKeyboard();
  const unsigned noted = commands_.TakeNoted();
  if (noted & KeyCommands::kPrinterEcho) TogglePrinterEcho();
  if (noted & KeyCommands::kHold) {
    commands_.Hold();
    while (commands_.holding()) WaitForKey();
  }
}

// Echo goes to the printer only while standard output is the console.
void Console::TogglePrinterEcho() {
  printer_echo_ = !printer_echo_;
  text_.set_printer(printer_echo_ && setup_.stdout_console ? &printer_
                                                           : nullptr);
}

void Console::OnSignal(int signal_number) {
  switch (signal_number) {
    case SIGWINCH:
      // The terminal may have moved or cut what it showed: draw it all.
      renderer_.Invalidate();
      CheckSize();
      break;
    case SIGTSTP:
      // Give the terminal back, stop, and take it again on the way out.
      // The continue that wakes us leaves a note of its own: already served.
      Suspend();
      kill(getpid(), SIGSTOP);
      Resume();
      continue_served_ = true;
      break;
    case SIGCONT:
      if (!std::exchange(continue_served_, false)) Resume();
      break;
    default:
      throw EndRequested{};
  }
}

}  // namespace boral
