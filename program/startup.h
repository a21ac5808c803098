// Start-up, and the locale's character set it finds.
#pragma once

#include "console/cp437.h"

namespace boral {

// The character set of the locale that the environment names for
// LC_CTYPE: UTF-8, ASCII for the C locale, Latin-1 for any other.
Charset LocaleCharset();

// The process entry: takes over the console, runs the menu, and ends
// through the one ending. Command-line arguments change nothing. Returns
// the exit status, always 0.
int StartProgram();

}  // namespace boral
