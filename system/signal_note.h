// The signal note: the handlers of the signals the program serves only
// write the signal's number into a pipe, which every wait watches beside
// its descriptor. A signal that ends the run also raises a flag that can
// be looked at without a system call, before each key or line is taken.
// The floor of the program: it includes nothing of ours.
#pragma once

#include <vector>

namespace boral {

// Installs the handlers (hang-up, termination, interrupt and quit sent by
// another process, window size, stop and continue). Idempotent. False when
// the pipe cannot be made: the program would then miss its signals.
bool InstallSignalNotes();
// The pipe's read end, or -1 before InstallSignalNotes.
int SignalNoteFd();
// The signals noted since the last call, in order: those a wait set aside
// first, then those still in the pipe.
std::vector<int> TakeSignalNotes();
// Whether some notes were taken from the pipe and set aside, so that the
// pipe no longer shows them to poll().
bool NotesSetAside();
// Takes what the pipe holds and sets it aside for TakeSignalNotes; a wait
// that serves no signals of its own calls this when the pipe wakes it.
void SetNotesAside();
// Whether a signal that ends the run (hang-up, termination, interrupt,
// quit) has arrived, now or earlier. No system call.
bool EndNoted();
// Whether `signal_number` is one that ends the run.
bool EndsTheRun(int signal_number);

}  // namespace boral
