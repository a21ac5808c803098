#include "console/wait.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace boral {
namespace {

int note_pipe[2] = {-1, -1};
// An ending signal has been noted: from then on the run is ending, and
// nothing may wait for a terminal that takes no output.
bool end_noted = false;
// Notes read from the pipe by EndNoted, not yet given to the wait.
std::vector<int> pending_notes;

bool EndsTheRun(int signal_number) {
  return signal_number == SIGHUP || signal_number == SIGTERM ||
         signal_number == SIGINT || signal_number == SIGQUIT;
}

void NoteSignal(int signal_number) {
  const int saved_errno = errno;
  const auto byte = static_cast<unsigned char>(signal_number);
  [[maybe_unused]] ssize_t n = write(note_pipe[1], &byte, 1);
  errno = saved_errno;
}

constexpr int kNotedSignals[] = {SIGHUP,   SIGTERM, SIGQUIT, SIGINT,
                                 SIGWINCH, SIGTSTP, SIGCONT};

int Milliseconds(std::optional<Clock::TimePoint> deadline, Clock& clock) {
  if (!deadline) return -1;
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(*deadline - clock.Now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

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

namespace {

std::vector<int> ReadNotes() {
  std::vector<int> notes;
  if (note_pipe[0] < 0) return notes;
  unsigned char buffer[64];
  for (;;) {
    const ssize_t n = read(note_pipe[0], buffer, sizeof buffer);
    if (n <= 0) break;
    notes.insert(notes.end(), buffer, buffer + n);
  }
  for (const int signal_number : notes) {
    if (EndsTheRun(signal_number)) end_noted = true;
  }
  return notes;
}

}  // namespace

std::vector<int> TakeSignalNotes() {
  std::vector<int> notes;
  notes.swap(pending_notes);
  const std::vector<int> more = ReadNotes();
  notes.insert(notes.end(), more.begin(), more.end());
  return notes;
}

bool EndNoted() {
  if (!end_noted) {
    const std::vector<int> more = ReadNotes();
    pending_notes.insert(pending_notes.end(), more.begin(), more.end());
  }
  return end_noted;
}

bool Readable(int fd) {
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR));
}

bool WaitReadable(int fd, std::optional<Clock::TimePoint> deadline,
                  WaitHooks& hooks, Clock& clock) {
  hooks.BeforeWait();
  for (;;) {
    pollfd fds[2] = {{SignalNoteFd(), POLLIN, 0}, {fd, POLLIN, 0}};
    // Notes that EndNoted took from the pipe do not wake the poll.
    const int timeout =
        pending_notes.empty() ? Milliseconds(deadline, clock) : 0;
    const int ready = poll(fds, 2, timeout);
    if (ready < 0 && errno != EINTR) return false;
    bool serviced = false;
    for (int signal_number : TakeSignalNotes()) {
      hooks.OnSignal(signal_number);
      serviced = true;
    }
    if (ready > 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      return true;
    }
    if (serviced) hooks.BeforeWait();
    if (deadline && clock.Now() >= *deadline) return false;
  }
}

}  // namespace boral
