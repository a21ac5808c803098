// The one ending: report, channels, key prompt, console end.
#include "program/shutdown.h"

#include <cxxabi.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <typeinfo>

namespace boral {
namespace {

constexpr std::string_view kKeyPrompt = "\r\nHit any key to return to system";
// Keys typed during this delay do not answer the key prompt.
constexpr std::chrono::milliseconds kKeyPromptDelay{100};

void RestoreAndReraise(int signal_number) {
  Tty::RestoreAfterCrash();
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

// Runs one step of the ending. Nothing that goes wrong in it may stop the
// steps after it: the terminal must be given back and the process end.
template <typename Step>
void Guarded(Step&& step) noexcept {
  try {
    step();
  } catch (...) {
    // A hang-up, a signal or a lost terminal in the middle of an ending
    // leaves nothing to tell and nobody to tell it to.
  }
}

void Report(const Ending& ending, Console& console) {
  if (ending.reason == EndReason::kRunError) {
    Guarded([&] {
      console.WriteToStandardOutput(
          FormatRunErrorReport(ending.error, ending.where));
    });
  } else if (ending.reason == EndReason::kBreak) {
    Guarded([&] { console.DiscardKeys(); });
    Guarded([&] { console.WriteToStandardOutput("*Break*"); });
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
    } catch (const std::bad_alloc&) {
      ending = {EndReason::kRunError, ErrorNumber::kOutOfMemory, end_step};
      Report(ending, console);
    }
  }
}

void KeyPrompt(Console& console) {
  Guarded([&] { console.WriteToStandardOutput(kKeyPrompt); });
  Guarded([&] { console.Delay(kKeyPromptDelay); });
  // The terminal may go away or a signal end the wait: end all the same.
  Guarded([&] { console.TakeOneKey(); });
  Guarded([&] { console.WriteToStandardOutput("\r\n"); });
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
  Guarded([&] { console.End(); });
}

namespace {

void WriteToStandardError(std::string_view text) {
  [[maybe_unused]] ssize_t n = write(STDERR_FILENO, text.data(), text.size());
}

}  // namespace

// Nothing here allocates: the exception may be the want of memory.
void ReportTermination() noexcept {
  const std::type_info* type = abi::__cxa_current_exception_type();
  if (type == nullptr) {
    WriteToStandardError("terminate called without an active exception\n");
    std::abort();
  }
  WriteToStandardError("terminate called after throwing an instance of '");
  WriteToStandardError(type->name());
  WriteToStandardError("'\n");
  try {
    std::rethrow_exception(std::current_exception());
  } catch (const std::exception& error) {
    WriteToStandardError("  what():  ");
    WriteToStandardError(error.what());
    WriteToStandardError("\n");
  } catch (...) {
  }
  std::abort();
}

void ArmCrashRestore() {
  struct sigaction action {};
  action.sa_handler = RestoreAndReraise;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  for (int signal_number : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) {
    sigaction(signal_number, &action, nullptr);
  }
}

}  // namespace boral
