// The one ending that every run goes through.
#pragma once

#include "console/console.h"
#include "errors/run_error.h"
#include "files/channels.h"

namespace boral {

enum class EndReason { kNormal, kRunError, kBreak, kSignal };

struct Ending {
  EndReason reason = EndReason::kNormal;
  ErrorNumber error{};
  CodeLocation where;
};

// Writes the report (run-time error) or "*Break*", closes or abandons the
// file channels, shows the key prompt after an error or a break on the
// console, and gives the console back. `end_step` names the place of the
// end step, for a channel that fails to close at the normal end.
void ShutDown(Ending ending, Console& console, ChannelTable& channels,
              CodeLocation end_step);

// The crash handlers give the terminal back, as it stands at the crash,
// before the crash takes its course.
void ArmCrashRestore();

// What std::terminate does (an exception that nothing catches): says so on
// standard error, with the exception's message and its type's mangled
// name, and aborts, which the crash restore sees.
[[noreturn]] void ReportTermination() noexcept;

}  // namespace boral
