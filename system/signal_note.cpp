/*
 * Implements the signal note as a self-pipe: one handler writes each noted signal's number into a
 * non-blocking pipe and raises a flag for the four run-ending ones. The constructor points the
 * handler at the pipe's write end and installs it, keeping the handlers it replaces for the
 * destructor to put back. Take and SetAside drain the pipe in order, so a wait can keep notes for
 * a later Take.
 */
#include "system/signal_note.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace boral {
namespace {

// What the handler must reach: where to write, and the ending flag.
volatile sig_atomic_t note_write_fd = -1;
volatile sig_atomic_t ending_arrived = 0;

constexpr std::array<int, 7> kNotedSignals = {
    SIGHUP, SIGTERM, SIGQUIT, SIGINT, SIGWINCH, SIGTSTP, SIGCONT};

void NoteSignal(int signal_number) {
  // The handler can interrupt code that is about to read errno, so errno is put back before it
  // returns.
  const int saved_errno = errno;
  if (EndsTheRun(signal_number)) ending_arrived = 1;
  // Each signal becomes one byte; a write to a full pipe loses only that note, while the ending
  // flag stays raised.
  const auto byte = static_cast<unsigned char>(signal_number);
  [[maybe_unused]] ssize_t n = write(note_write_fd, &byte, 1);
  errno = saved_errno;
}

}  // namespace

bool EndsTheRun(int signal_number) {
  return signal_number == SIGHUP || signal_number == SIGTERM ||
         signal_number == SIGINT || signal_number == SIGQUIT;
}

SignalNote::SignalNote() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
  read_fd_ = ends[0];
  write_fd_ = ends[1];
  ending_arrived = 0;
  note_write_fd = write_fd_;
  struct sigaction action {};
  action.sa_handler = NoteSignal;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < kNotedSignals.size(); ++i) {
    sigaction(kNotedSignals[i], &action, &found_[i]);
  }
}

SignalNote::~SignalNote() {
  if (!ok()) return;
  for (std::size_t i = 0; i < kNotedSignals.size(); ++i) {
    sigaction(kNotedSignals[i], &found_[i], nullptr);
  }
  note_write_fd = -1;
  ending_arrived = 0;
  close(read_fd_);
  close(write_fd_);
}

void SignalNote::ReadPipeInto(std::vector<int>& notes) {
  if (read_fd_ < 0) return;
  unsigned char buffer[64];
  for (;;) {
    const ssize_t n = read(read_fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // The pipe does not block, so once it is empty the read fails with EAGAIN and the loop stops.
    if (n <= 0) break;
    notes.insert(notes.end(), buffer, buffer + n);
  }
}

std::vector<int> SignalNote::Take() {
  std::vector<int> notes;
  notes.swap(set_aside_);
  ReadPipeInto(notes);
  return notes;
}

void SignalNote::SetAside() { ReadPipeInto(set_aside_); }

bool SignalNote::ending() const { return ok() && ending_arrived != 0; }

}  // namespace boral
