#pragma once

namespace boral {

// The process entry: takes over the console, runs the menu, and ends
// through the one ending. Command-line arguments change nothing. Returns
// the exit status, always 0.
int StartProgram();

}  // namespace boral
