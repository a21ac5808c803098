#include "console/wait.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace boral {
namespace {

int note_pipe[2] = {-1, -1};
// Notes read from the pipe by EndNoted, not yet taken.
std::vector<int> pending_notes;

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

std::vector<int> TakeSignalNotes() {
  std::vector<int> notes;
  notes.swap(pending_notes);
  if (note_pipe[0] < 0) return notes;
  unsigned char buffer[64];
  for (;;) {
    const ssize_t n = read(note_pipe[0], buffer, sizeof buffer);
    if (n <= 0) break;
    notes.insert(notes.end(), buffer, buffer + n);
  }
  return notes;
}

bool EndNoted() {
  for (const int signal_number : TakeSignalNotes()) {
    pending_notes.push_back(signal_number);
  }
  for (const int signal_number : pending_notes) {
    if (signal_number == SIGHUP || signal_number == SIGTERM ||
        signal_number == SIGINT || signal_number == SIGQUIT) {
      return true;
    }
  }
  return false;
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
    // Notes already taken from the pipe by EndNoted do not wake the poll.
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
