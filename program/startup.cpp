// Start-up: what the console is, the signal note, and the run that every
// ending of the program leaves through.
#include "program/startup.h"

#include <fcntl.h>
#include <langinfo.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "editor/editor.h"
#include "program/shutdown.h"

namespace boral {
namespace {

// The console is this session's controlling terminal; a file, a pipe,
// /dev/null or another terminal is not.
bool IsConsole(int fd) { return isatty(fd) && tcgetsid(fd) == getsid(0); }

// The locale the C library would take for LC_CTYPE, by its name.
std::string_view CtypeLocaleName() {
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return "C";
}

// A terminal without cursor addressing, or one not named.
bool IsPlainTerminal() {
  const char* term = std::getenv("TERM");
  return term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0;
}

bool IsLinuxConsole() {
  const char* term = std::getenv("TERM");
  return term != nullptr && std::strncmp(term, "linux", 5) == 0;
}

// A shell with job control puts each job in a process group of its own,
// and leaves the stop signal at its default for it; a shell without one
// ignores the signal, or keeps its children in its own session's group.
bool StartedAsJob(bool stop_ignored) {
  return !stop_ignored && getpgrp() != getsid(0);
}

bool StopSignalIgnored() {
  struct sigaction found {};
  return sigaction(SIGTSTP, nullptr, &found) == 0 &&
         found.sa_handler == SIG_IGN;
}

ConsoleSetup FindConsole(bool stop_ignored) {
  ConsoleSetup setup;
  setup.stdout_console = IsConsole(STDOUT_FILENO);
  setup.stdin_console = IsConsole(STDIN_FILENO);
  // The screen is drawn on the controlling terminal even when standard
  // output goes elsewhere; without one nobody sees it.
  setup.terminal_fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  setup.charset = LocaleCharset();
  setup.linux_console = IsLinuxConsole();
  setup.plain = IsPlainTerminal();
  setup.job_control = StartedAsJob(stop_ignored);
  return setup;
}

// A descriptor 0 to 2 that the caller left closed would be taken by the
// first file we open, which would then pass for standard input or output.
void OpenMissingStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd) close(opened);
  }
}

// Temporary files that a run killed in the middle of a save left behind.
void SweepLeftovers() {
  ChannelTable channels;
  channels.SweepLeftovers(kGameFiles);
}

void WriteStartupFailure(std::string_view message) {
  const std::string text = FormatStartupFailure(message);
  [[maybe_unused]] ssize_t n = write(STDOUT_FILENO, text.data(), text.size());
}

// Every ending of the run is caught here, once, and goes through ShutDown.
int Run(const ConsoleSetup& setup, SignalNote& note) {
  SteadyClock clock;
  Console console(setup, note, clock);
  ChannelTable channels(note);
  Ending ending;
  try {
    console.Start();
    ArmCrashRestore();
    Editor editor(console, channels);
    editor.RunMainMenu();
  } catch (const RunError& error) {
    ending = {EndReason::kRunError, error.number(), error.where()};
  } catch (const std::bad_alloc&) {
    // Outside any step: the editor turns its own into run-time errors.
    ending = {EndReason::kRunError, ErrorNumber::kOutOfMemory, {}};
  } catch (const BreakKeyPressed&) {
    ending.reason = EndReason::kBreak;
  } catch (const EndRequested&) {
    ending.reason = EndReason::kSignal;
  }
  ShutDown(ending, console, channels,
           StepLocation(Segment::kEnd, Step::kCloseAtEnd));
  return 0;
}

}  // namespace

// The C locale's set is plain ASCII; any other that is not UTF-8 is taken
// as an 8-bit set whose upper half Latin-1 stands for. The locales that the
// C library has built in are known by name: loading them costs more than
// the rest of the start.
Charset LocaleCharset() {
  const std::string_view name = CtypeLocaleName();
  if (name == "C" || name == "POSIX") return Charset::kAscii;
  if (name == "C.UTF-8" || name == "C.utf8") return Charset::kUtf8;
  std::setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  if (std::strcmp(codeset, "UTF-8") == 0) return Charset::kUtf8;
  if (std::strcmp(codeset, "ANSI_X3.4-1968") == 0) return Charset::kAscii;
  return Charset::kLatin1;
}

int StartProgram() {
  OpenMissingStandardDescriptors();
  IgnoreFileSignals();
  // Looked at before our own handler replaces it.
  const bool stop_ignored = StopSignalIgnored();
  // Without the notes, a hang-up or a termination would go unseen: better
  // not to take the terminal at all.
  SignalNote note;
  if (!note.ok()) {
    WriteStartupFailure("Too many open files");
    return 0;
  }
  try {
    SweepLeftovers();
    return Run(FindConsole(stop_ignored), note);
  } catch (const std::bad_alloc&) {
    WriteStartupFailure("Out of memory");
    return 0;
  }
}

}  // namespace boral
