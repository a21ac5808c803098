#include "console/key_commands.h"

#include "console/key_decoder.h"

namespace boral {
namespace {

bool IsCtrlNumLock(const Keystroke& key) {
  return key.key == Key::kModifier && key.code == kNumLockKey &&
         (key.mods & kCtrl);
}

}  // namespace

// Insert, the lock keys and Shift, Ctrl and Alt alone (Ctrl+NumLock
// included) leave a hold running.
bool EndsHold(const Keystroke& key) {
  return key.key != Key::kInsert && key.key != Key::kModifier;
}

bool KeyCommands::Watch(const Keystroke& key) {
  if (holding_) {
    if (EndsHold(key)) holding_ = false;
    return false;
  }
  if (!offered_) return key.key != Key::kModifier;
  if (key.key == Key::kPrintScreen && (key.mods & kCtrl)) {
    Note(kPrinterEcho);
    return true;  // line input sounds the bell for it
  }
  if (IsCtrlNumLock(key)) {
    Note(kHold);
    return false;
  }
  return key.key != Key::kModifier;
}

}  // namespace boral
