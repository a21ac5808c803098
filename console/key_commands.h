// The key-down watch and the keyboard commands it notes (printer echo, the
// hold), which the console serves between the steps of the editor.
#pragma once

#include <atomic>
#include <cstdint>

#include "console/keystroke.h"

namespace boral {

// Whether a key going down ends a hold. No key pressed during a hold
// reaches the keyboard queue: those that leave it running type nothing or
// are swallowed, and the one that ends it is swallowed.
bool EndsHold(const Keystroke& key);

class KeyCommands {
 public:
  enum Command : unsigned {
    kPrinterEcho = 1,  // Ctrl+PrtSc
    kHold = 2,         // Ctrl+NumLock
  };

  // The watch, for each key going down, before the keyboard queue sees it:
  // notes the commands and applies the hold. True when the key goes on to
  // the queue.
  bool Watch(const Keystroke& key);
  bool holding() const { return holding_; }
  // Where keys cannot be seen going down, the commands are not offered.
  void set_offered(bool offered) { offered_ = offered; }

  // The commands noted since the last call, each once. The mark is taken
  // in one exchange, so a command noted meanwhile waits for the next call
  // instead of being lost.
  unsigned TakeNoted() { return pending_.exchange(0); }
  // The hold begins: keys going down are swallowed until one ends it.
  void Hold() { holding_ = true; }

 private:
  void Note(Command command) { pending_.fetch_or(command); }

  std::atomic<unsigned> pending_{0};
  bool offered_ = false;
  bool holding_ = false;
};

}  // namespace boral
