// The signal note: the handlers of the signals the program serves only
// write the signal's number into a pipe, which every wait watches beside
// its descriptors; a signal that ends the run also raises a flag that can
// be looked at without a system call, before each key or line is taken.
// The pipe's write end and that flag are the program's only global state:
// a handler must reach them. Everything else is this object's, made once
// by whoever runs the program and handed to whoever waits.
#pragma once

#include <signal.h>

#include <array>
#include <vector>

namespace boral {

// Whether `signal_number` is one that ends the run.
bool EndsTheRun(int signal_number);

class SignalNote {
 public:
  // Installs the handlers (hang-up, termination, interrupt and quit sent by
  // another process, window size, stop and continue). One note at a time.
  SignalNote();
  // Puts the handlers found back and closes the pipe.
  ~SignalNote();
  SignalNote(const SignalNote&) = delete;
  SignalNote& operator=(const SignalNote&) = delete;

  // False when the pipe could not be made: the program would then miss its
  // signals, and no handler is installed.
  bool ok() const { return read_fd_ >= 0; }
  // What a wait watches: readable while a note waits in the pipe.
  int fd() const { return read_fd_; }
  // The signals noted since the last call, in order: those set aside
  // first, then those still in the pipe.
  std::vector<int> Take();
  // Takes what the pipe holds and keeps it for Take: a wait that serves
  // no signals of its own does this when the pipe wakes it.
  void SetAside();
  // Notes taken from the pipe and kept, which the pipe no longer shows.
  bool has_set_aside() const { return !set_aside_.empty(); }
  // Whether a signal that ends the run has arrived since the note was
  // made. No system call.
  bool ending() const;

 private:
  void ReadPipeInto(std::vector<int>& notes);

  int read_fd_ = -1;
  int write_fd_ = -1;
  std::vector<int> set_aside_;
  std::array<struct sigaction, 7> found_{};
};

}  // namespace boral
