#include "program/shutdown.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <thread>

namespace boral {
namespace {

constexpr std::string_view kKeyPrompt = "\r\nHit any key to return to system";
// Keys typed during this delay do not answer the key prompt.
constexpr std::chrono::milliseconds kKeyPromptDelay{100};

void Report(const Ending& ending, Console& console) {
  if (ending.reason == EndReason::kRunError) {
    console.WriteToStandardOutput(
        FormatRunErrorReport(ending.error, ending.where));
  } else if (ending.reason == EndReason::kBreak) {
    console.keys().DiscardKeys();
    console.WriteToStandardOutput("*Break*");
  }
}

// The normal end commits every channel; a channel that fails is reported
// and the rest are still closed. Every other ending abandons them, so the
// old files stay as they were.
void CloseChannels(Ending& ending, Console& console, ChannelTable& channels,
                   CodeLocation end_step) {
  if (ending.reason != EndReason::kNormal) {
    channels.AbandonAllChannels();
    return;
  }
  for (;;) {
    try {
      channels.CloseAllChannels();
      return;
    } catch (const RunError& error) {
      ending = {EndReason::kRunError, error.number(), end_step};
      Report(ending, console);
    }
  }
}

void KeyPrompt(Console& console) {
  console.WriteToStandardOutput(kKeyPrompt);
  std::this_thread::sleep_for(kKeyPromptDelay);
  try {
    console.TakeOneKey();
  } catch (const EndRequested&) {
    // The terminal went away or a signal ended the wait: end all the same.
  }
  console.WriteToStandardOutput("\r\n");
}

int crash_fd = -1;
char crash_bytes[64];
std::size_t crash_length = 0;
termios crash_termios;
bool crash_has_termios = false;

void RestoreAndReraise(int signal_number) {
  if (crash_fd >= 0) {
    [[maybe_unused]] ssize_t n = write(crash_fd, crash_bytes, crash_length);
    if (crash_has_termios) tcsetattr(crash_fd, TCSADRAIN, &crash_termios);
  }
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

}  // namespace

void ShutDown(Ending ending, Console& console, ChannelTable& channels,
              CodeLocation end_step) {
  Report(ending, console);
  CloseChannels(ending, console, channels, end_step);
  const ConsoleSetup& setup = console.setup();
  const bool prompt = ending.reason == EndReason::kRunError ||
                      ending.reason == EndReason::kBreak;
  if (prompt && setup.stdin_console && setup.stdout_console) {
    KeyPrompt(console);
  }
  console.End();
}

void ArmCrashRestore(const Tty& tty) {
  const std::string& bytes = tty.restore_bytes();
  crash_length = std::min(bytes.size(), sizeof crash_bytes);
  std::memcpy(crash_bytes, bytes.data(), crash_length);
  if (const termios* saved = tty.saved_termios()) {
    crash_termios = *saved;
    crash_has_termios = true;
  }
  crash_fd = tty.fd();
  struct sigaction action {};
  action.sa_handler = RestoreAndReraise;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  for (int signal_number : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) {
    sigaction(signal_number, &action, nullptr);
  }
}

}  // namespace boral
