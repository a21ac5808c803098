// The key-down watch and the keyboard commands it notes (printer echo, the
// hold), serviced between the steps of the editor.
#pragma once

#include <atomic>
#include <cstdint>

#include "console/keystroke.h"

namespace boral {

// What the poll needs from the console.
class CommandServices {
 public:
  virtual ~CommandServices() = default;
  // Lets the watch see the keys typed so far, without waiting.
  virtual void WatchTypedKeys() = 0;
  virtual void TogglePrinterEcho() = 0;
  // Waits for keys going down, serving signals meanwhile, until one ends
  // the hold.
  virtual void WaitWhileHolding() = 0;
};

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

  // Without services the poll does nothing: no keys come from a terminal.
  explicit KeyCommands(CommandServices* services = nullptr)
      : services_(services) {}

  // The watch, for each key going down, before the keyboard queue sees it:
  // notes the commands and applies the hold. True when the key goes on to
  // the queue.
  bool Watch(const Keystroke& key);
  bool holding() const { return holding_; }
  // Where keys cannot be seen going down, the commands are not offered.
  void set_offered(bool offered) { offered_ = offered; }

  // Services the commands noted since the last poll, each once, printer
  // echo first. The mark is taken in one exchange, so a command noted
  // meanwhile waits for the next poll instead of being lost.
  void PollBetweenSteps();

 private:
  void Note(Command command) { pending_.fetch_or(command); }

  CommandServices* services_;
  std::atomic<unsigned> pending_{0};
  bool offered_ = false;
  bool holding_ = false;
};

}  // namespace boral
