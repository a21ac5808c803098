// The process entry, and what std::terminate does in this program.
#include "program/shutdown.h"
#include "program/startup.h"

int main() { return boral::StartProgram(); }

// In place of the C++ library's own handler, which names the exception's
// type through a demangler: a twentieth of the program, mapped into memory
// and relocated at every start, for a message that no run should show.
namespace __gnu_cxx {
void __verbose_terminate_handler() { boral::ReportTermination(); }
}  // namespace __gnu_cxx
