// Keyboard commands noted outside the program's flow and serviced between
// the steps of the editor.
#pragma once

#include <atomic>

namespace boral {

class KeyCommands {
 public:
  // Called by whatever watches the keys: marks a command as pending.
  void Note() { pending_.store(true); }
  // Services the commands noted since the last poll. The mark is taken and
  // cleared in one exchange, so a command noted meanwhile waits for the
  // next poll instead of being lost.
  void PollBetweenSteps();

 private:
  std::atomic<bool> pending_{false};
};

}  // namespace boral
