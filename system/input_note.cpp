// The input note's handler, and the descriptor set to signal it.
#include "system/input_note.h"

#include <fcntl.h>
#include <unistd.h>

namespace boral {
namespace {

// What the handler must reach. Raised at first: input may have come before
// anyone asked for the signal.
volatile sig_atomic_t input_arrived = 1;

void NoteInput(int) { input_arrived = 1; }

}  // namespace

InputNote::InputNote(int fd) : fd_(fd) {
  input_arrived = 1;
  if (fd < 0) return;
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return;
  // The handler first: SIGIO's default ends the process. SA_RESTART: a
  // call the signal interrupts goes on as if it had not come.
  struct sigaction action {};
  action.sa_handler = NoteInput;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (sigaction(SIGIO, &action, &found_) != 0) return;
  if (fcntl(fd, F_SETOWN, getpid()) != 0 ||
      fcntl(fd, F_SETFL, flags | O_ASYNC) != 0) {
    sigaction(SIGIO, &found_, nullptr);
    return;
  }
  armed_ = true;
}

// A signal sent before O_ASYNC goes is delivered as the call returns, to
// our handler still.
InputNote::~InputNote() {
  if (!armed_) return;
  const int flags = fcntl(fd_, F_GETFL);
  if (flags >= 0) fcntl(fd_, F_SETFL, flags & ~O_ASYNC);
  sigaction(SIGIO, &found_, nullptr);
  input_arrived = 1;
}

// Lowered only once seen raised: a signal between the look and the
// lowering came with input that the caller, told yes, reads next.
bool InputNote::TakeArrival() {
  if (!armed_) return true;
  if (input_arrived == 0) return false;
  input_arrived = 0;
  return true;
}

}  // namespace boral
