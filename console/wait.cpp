#include "console/wait.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/timerfd.h>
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

// A poll timeout gets a kernel slack of a thousandth of its length (2 ms
// on the closing pause) and poll() rounds up to whole milliseconds; a timer
// file fires on its nanosecond, so timed waits watch one. Made once, kept.
int deadline_timer = -2;  // -2: not made yet; -1: none to be had

int DeadlineTimer() {
  if (deadline_timer == -2) {
    deadline_timer =
        timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  }
  return deadline_timer;
}

timespec AsTimespec(std::chrono::nanoseconds left) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(left);
  return timespec{static_cast<time_t>(seconds.count()),
                  static_cast<long>((left - seconds).count())};
}

// The time left until `deadline` by the injected clock, never below zero.
std::chrono::nanoseconds TimeLeft(Clock::TimePoint deadline, Clock& clock) {
  const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
      deadline - clock.Now());
  return left.count() < 0 ? std::chrono::nanoseconds(0) : left;
}

// Polls the signal pipe and `fd` until one is readable or `left` passes
// (none: no limit). Returns poll's result; `fds` gets the events.
int PollFor(pollfd (&fds)[3], std::optional<std::chrono::nanoseconds> left) {
  if (!left) return poll(fds, 2, -1);
  if (left->count() == 0) return poll(fds, 2, 0);
  const timespec timeout = AsTimespec(*left);
  // Arming afresh also clears an expiry left over from an earlier wait.
  const itimerspec once{{0, 0}, timeout};
  const int timer = DeadlineTimer();
  if (timer < 0 || timerfd_settime(timer, 0, &once, nullptr) != 0) {
    return ppoll(fds, 2, &timeout, nullptr);
  }
  fds[2] = {timer, POLLIN, 0};
  return poll(fds, 3, -1);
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
    pollfd fds[3] = {{SignalNoteFd(), POLLIN, 0}, {fd, POLLIN, 0}, {-1, 0, 0}};
    // Notes that EndNoted took from the pipe do not wake the poll.
    const bool pending = !pending_notes.empty();
    std::optional<std::chrono::nanoseconds> left;
    if (pending) {
      left = std::chrono::nanoseconds(0);
    } else if (deadline) {
      left = TimeLeft(*deadline, clock);
    }
    const int ready = PollFor(fds, left);
    if (ready < 0 && errno != EINTR) return false;
    // The pipe is read only when it holds a note: no failed read per key.
    const bool noted = pending || ready < 0 || (fds[0].revents & POLLIN);
    bool serviced = false;
    for (int signal_number : noted ? TakeSignalNotes() : std::vector<int>{}) {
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
