#include "console/key_commands.h"

namespace boral {

void KeyCommands::PollBetweenSteps() {
  if (!pending_.exchange(false)) return;
  // No command can be noted on a terminal yet: the keys that would give
  // them (Ctrl+PrtSc, Ctrl+NumLock) do not reach a terminal program.
}

}  // namespace boral
