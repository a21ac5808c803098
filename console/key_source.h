// Where line input takes its keystrokes: the console (the keyboard queue,
// or the bytes of a redirected standard input), or a test's script.
#pragma once

#include "console/keystroke.h"

namespace boral {

class KeySource {
 public:
  virtual ~KeySource() = default;
  // A keystroke can be taken without waiting.
  virtual bool KeyWaiting() = 0;
  // Takes the next keystroke, waiting for one and serving the keyboard
  // commands meanwhile. The end of a redirected standard input raises
  // RunError 62.
  virtual Keystroke NextKey() = 0;
  virtual void DiscardKeys() = 0;
  // False for bytes of a redirected standard input.
  virtual bool from_keyboard() const = 0;
};

}  // namespace boral
