// Whether input may have come to a descriptor, known without a system call:
// the kernel signals (SIGIO) when input arrives, and the handler only
// raises a flag. The program's keys are looked for between every two steps
// of its work; with the note, only when something came.
#pragma once

#include <signal.h>

namespace boral {

class InputNote {
 public:
  // Asks for a signal when input arrives at `fd`, which must be an open
  // file description of the program's own: the owner of the signal and
  // O_ASYNC belong to the description, and would change them for whoever
  // shares it. With `fd` -1, or where the signal cannot be had, input is
  // always taken to have come. One note at a time.
  explicit InputNote(int fd);
  // Stops the signals and puts the handler found back.
  ~InputNote();
  InputNote(const InputNote&) = delete;
  InputNote& operator=(const InputNote&) = delete;

  // Whether input may have come since the last call (at first: it may have
  // been typed before the note), lowering the flag. Input that comes after
  // this call raises it again.
  bool TakeArrival();
  // The signal is had: false means TakeArrival always says yes.
  bool armed() const { return armed_; }

 private:
  int fd_ = -1;
  bool armed_ = false;
  struct sigaction found_ {};
};

}  // namespace boral
