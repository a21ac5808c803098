#include "console/console.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "errors/run_error.h"

namespace boral {
namespace {

// Answers to the start-up query wait at most this long in all.
constexpr std::chrono::milliseconds kQueryTimeout{200};

// Disambiguated keys (1), every key as an event, modifiers alone included
// (8), with the text it types (16). No releases: they would end nothing.
constexpr std::string_view kPushKeyboardFlags = "\x1b[>25u";

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // reports are written without checking
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

Console::Console(const ConsoleSetup& setup, Clock& clock)
    : setup_(setup),
      clock_(clock),
      standard_output_(
          [](std::string_view bytes) { WriteAll(STDOUT_FILENO, bytes); }),
      text_(screen_),
      tty_(setup.terminal_fd),
      renderer_(setup.utf8, setup.linux_console),
      commands_(this),
      keyboard_(setup.stdin_console
                    ? std::make_unique<Keyboard>(STDIN_FILENO, setup.utf8,
                                                 *this, clock)
                    : nullptr),
      stdin_keys_(setup.stdin_console ? nullptr
                                      : std::make_unique<StandardInputKeys>(
                                            STDIN_FILENO, *this, clock)),
      no_input_(*this, clock),
      keys_(keyboard_ ? static_cast<KeySource*>(keyboard_.get())
                      : stdin_keys_.get()),
      line_input_(text_, *keys_, setup.stdin_console || setup.stdout_console,
                  &commands_) {
  tty_.set_restore_bytes(renderer_.restore_bytes());
  if (!setup.stdout_console) text_.Redirect(&standard_output_);
  if (keyboard_) keyboard_->set_watch(&commands_);
}

void Console::Start() {
  InstallSignalNotes();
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
  if (tty_.present()) tty_.Write(renderer_.Render(screen_));
}

void Console::Suspend() {
  if (tty_.present()) tty_.Suspend(renderer_.Release());
  tty_.set_restore_bytes(renderer_.restore_bytes());
  renderer_.set_raw(tty_.raw());
}

void Console::Resume() {
  tty_.Resume();
  renderer_.set_raw(tty_.raw());
  renderer_.Invalidate();
  PushKeyboardFlags();
  CheckSize();
}

void Console::UseKittyKeyboard() {
  kitty_keyboard_ = true;
  commands_.set_offered(true);
  PushKeyboardFlags();
}

// Only in raw mode: pushed flags turn Enter and Ctrl+C into sequences,
// which a shell would not understand.
void Console::PushKeyboardFlags() {
  if (!kitty_keyboard_ || !tty_.raw() || renderer_.keyboard_flags_pushed()) {
    return;
  }
  renderer_.set_keyboard_flags_pushed(true);
  tty_.set_restore_bytes(renderer_.restore_bytes());
  tty_.Write(kPushKeyboardFlags);
  keyboard_->UseKittyProtocol(true);
}

// The cursor's shape is asked for so that it can be given back, its place
// so that the screen starts where the terminal's cursor is, and the kitty
// keyboard flags to learn whether keys can be seen going down; DA1 follows
// because every terminal answers it, which ends the wait early. Only asked
// where the keys are read: an answer that came late would otherwise be left
// for the next program to read as typing.
void Console::QueryTerminal() {
  if (!keyboard_ || !tty_.OwnsInput() || setup_.linux_console) return;
  tty_.Write("\x1bP$q q\x1b\\\x1b[6n\x1b[?u\x1b[c");
  for (const Reply& reply :
       keyboard_->AwaitReplies(Reply::Kind::kDeviceAttributes, kQueryTimeout)) {
    if (reply.kind == Reply::Kind::kCursorStyle) {
      renderer_.SetStartShape(reply.style);
      tty_.set_restore_bytes(renderer_.restore_bytes());
    } else if (reply.kind == Reply::Kind::kCursorPosition) {
      screen_.TakeOver({reply.row, reply.column});
    } else if (reply.kind == Reply::Kind::kKeyboardFlags) {
      UseKittyKeyboard();
    }
  }
}

void Console::End() {
  standard_output_.Flush();
  if (screen_.key_row_on()) screen_.ToggleKeyRow();
  if (!tty_.present()) return;
  tty_.Write(renderer_.Finish(screen_));
  tty_.Restore(renderer_.Release());
}

void Console::Pause(std::int32_t seconds) {
  InputWatch& watch = keyboard_ ? static_cast<InputWatch&>(*keyboard_)
                                : static_cast<InputWatch&>(no_input_);
  boral::Pause(seconds, watch, clock_);
}

void Console::WriteToStandardOutput(std::string_view bytes) {
  if (setup_.stdout_console) {
    if (tty_.present()) {
      tty_.Write(
          renderer_.WriteThrough(screen_, screen_.display_cursor(), bytes));
    }
  } else {
    standard_output_.Flush();
    WriteAll(STDOUT_FILENO, bytes);
  }
}

void Console::TakeOneKey() {
  keys_->DiscardKeys();
  keys_->NextKey();
}

// Everything written so far is out before the program blocks: a prompt
// that ends without a line end included.
void Console::BeforeWait() {
  standard_output_.Flush();
  Present();
}

void Console::WatchTypedKeys() {
  if (keyboard_) keyboard_->TakeAvailable();
}

// Echo goes to the printer only while standard output is the console.
void Console::TogglePrinterEcho() {
  printer_echo_ = !printer_echo_;
  screen_.set_printer(printer_echo_ && setup_.stdout_console ? &printer_
                                                             : nullptr);
}

// The screen is brought up to date and signals served while it holds.
void Console::WaitWhileHolding() {
  while (keyboard_ && commands_.holding()) keyboard_->WaitForKey();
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
      Suspend();
      kill(getpid(), SIGSTOP);
      Resume();
      break;
    case SIGCONT:
      Resume();
      break;
    default:
      throw EndRequested{};
  }
}

}  // namespace boral
