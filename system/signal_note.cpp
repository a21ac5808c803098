#include "system/signal_note.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace boral {
namespace {

// The state a handler must touch: the pipe and the ending flag.
int note_pipe[2] = {-1, -1};
volatile sig_atomic_t ending_arrived = 0;
// Notes read from the pipe by a wait that serves no signals, kept for the
// wait that does.
std::vector<int> set_aside;

constexpr int kNotedSignals[] = {SIGHUP,   SIGTERM, SIGQUIT, SIGINT,
                                 SIGWINCH, SIGTSTP, SIGCONT};

void NoteSignal(int signal_number) {
  const int saved_errno = errno;
  if (EndsTheRun(signal_number)) ending_arrived = 1;
  const auto byte = static_cast<unsigned char>(signal_number);
  [[maybe_unused]] ssize_t n = write(note_pipe[1], &byte, 1);
  errno = saved_errno;
}

void ReadPipeInto(std::vector<int>& notes) {
  if (note_pipe[0] < 0) return;
  unsigned char buffer[64];
  for (;;) {
    const ssize_t n = read(note_pipe[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    notes.insert(notes.end(), buffer, buffer + n);
  }
}

}  // namespace

bool EndsTheRun(int signal_number) {
  return signal_number == SIGHUP || signal_number == SIGTERM ||
         signal_number == SIGINT || signal_number == SIGQUIT;
}

bool InstallSignalNotes() {
  if (note_pipe[0] >= 0) return true;
  if (pipe2(note_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction action {};
  action.sa_handler = NoteSignal;
  sigemptyset(&action.sa_mask);
  for (int signal_number : kNotedSignals) {
    sigaction(signal_number, &action, nullptr);
  }
  return true;
}

int SignalNoteFd() { return note_pipe[0]; }

std::vector<int> TakeSignalNotes() {
  std::vector<int> notes;
  notes.swap(set_aside);
  ReadPipeInto(notes);
  return notes;
}

bool NotesSetAside() { return !set_aside.empty(); }

void SetNotesAside() { ReadPipeInto(set_aside); }

bool EndNoted() { return ending_arrived != 0; }

}  // namespace boral
