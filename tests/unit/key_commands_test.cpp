// The key-down watch, the poll between steps and the hold.
#include "console/key_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/key_decoder.h"

namespace boral {
namespace {

// Ctrl held with PrtSc, given as an extended key; the cases below expect it to be noted as
// KeyCommands::kPrinterEcho.
const Keystroke kCtrlPrtSc = ExtendedKey(Key::kPrintScreen, kCtrl);
// Ctrl with the modifier key coded kNumLockKey; the cases expect it to be noted as
// KeyCommands::kHold.
const Keystroke kCtrlNumLock = ExtendedKey(Key::kModifier, kCtrl, kNumLockKey);

// The fixture's commands_ is offered in SetUp, before any Press, because a KeyCommands that is not
// offered notes nothing. Tests that need a fresh object for each case build their own.
class KeyCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override { commands_.set_offered(true); }
  void Press(const std::vector<Keystroke>& keys) {
    for (const Keystroke& key : keys) commands_.Watch(key);
  }
  KeyCommands commands_;
};

TEST_F(KeyCommandsTest, EachNotedCommandIsTakenOnce) {
  const struct {
    const char* name;
    std::vector<Keystroke> typed;
    unsigned noted;
  } cases[] = {
      {"nothing", {}, 0},
      {"Ctrl+PrtSc", {kCtrlPrtSc}, KeyCommands::kPrinterEcho},
      {"Ctrl+PrtSc twice",
       {kCtrlPrtSc, CharKey('a'), kCtrlPrtSc},
       KeyCommands::kPrinterEcho},
      {"Ctrl+NumLock", {kCtrlNumLock}, KeyCommands::kHold},
      {"Ctrl+NumLock twice", {kCtrlNumLock, kCtrlNumLock}, KeyCommands::kHold},
      {"both",
       {kCtrlNumLock, kCtrlPrtSc},
       KeyCommands::kHold | KeyCommands::kPrinterEcho},
      {"PrtSc without Ctrl", {ExtendedKey(Key::kPrintScreen)}, 0},
      {"NumLock without Ctrl",
       {ExtendedKey(Key::kModifier, 0, kNumLockKey)},
       0},
      {"Ctrl alone, then Break",
       {ExtendedKey(Key::kModifier, kCtrl), ExtendedKey(Key::kBreak)},
       0},
  };
  // Each case gets a fresh, offered KeyCommands, so no mark from an earlier case can leak in.
  // TakeNoted returns the commands noted so far as OR-ed bits and clears them, so the second take
  // must give 0. For the same reason a command typed twice shows once: "Ctrl+PrtSc twice" gives
  // just kPrinterEcho.
  for (const auto& c : cases) {
    KeyCommands commands;
    commands.set_offered(true);
    for (const Keystroke& key : c.typed) commands.Watch(key);
    EXPECT_EQ(commands.TakeNoted(), c.noted) << c.name;
    EXPECT_EQ(commands.TakeNoted(), 0u) << c.name;
  }
}

// A command noted after the mark was taken is not lost: the next take has
// it.
TEST_F(KeyCommandsTest, ACommandNotedAfterATakeWaitsForTheNext) {
  // Noting, taking and noting again checks that the take clears only what it returned. A second
  // Ctrl+PrtSc is kept for the next take, and a third take finds nothing.
  Press({kCtrlPrtSc});
  EXPECT_EQ(commands_.TakeNoted(), KeyCommands::kPrinterEcho);
  Press({kCtrlPrtSc});
  EXPECT_EQ(commands_.TakeNoted(), KeyCommands::kPrinterEcho);
  EXPECT_EQ(commands_.TakeNoted(), 0u);
}

// Watch returns whether the key passes on to typing. Ctrl+PrtSc, a character and Break pass on.
// Ctrl+NumLock and a bare Shift are kept back.
TEST_F(KeyCommandsTest, TheWatchPassesOnWhatTypesAndKeepsTheRest) {
  EXPECT_TRUE(commands_.Watch(kCtrlPrtSc)) << "line input sounds the bell";
  EXPECT_FALSE(commands_.Watch(kCtrlNumLock));
  EXPECT_FALSE(commands_.Watch(ExtendedKey(Key::kModifier, kShift)));
  EXPECT_TRUE(commands_.Watch(CharKey('a')));
  EXPECT_TRUE(commands_.Watch(ExtendedKey(Key::kBreak)));
}

// Where keys are not seen going down the commands are not offered: the
// keys are ordinary ones.
TEST(KeyCommands, NothingIsNotedWhereTheCommandsAreNotOffered) {
  KeyCommands commands;
  EXPECT_TRUE(commands.Watch(kCtrlPrtSc));
  EXPECT_FALSE(commands.Watch(kCtrlNumLock));
  EXPECT_EQ(commands.TakeNoted(), 0u);
}

TEST(HoldRules, LocksModifiersAndInsertLeaveItRunningAnyOtherKeyEndsIt) {
  const struct {
    const char* name;
    Keystroke key;
    bool ends;
  } cases[] = {
      {"Insert", ExtendedKey(Key::kInsert), false},
      {"Caps Lock", ExtendedKey(Key::kModifier, 0, kCapsLockKey), false},
      {"Num Lock", ExtendedKey(Key::kModifier, 0, kNumLockKey), false},
      {"Scroll Lock", ExtendedKey(Key::kModifier, 0, kScrollLockKey), false},
      {"Alt", ExtendedKey(Key::kModifier, kAlt), false},
      {"Ctrl", ExtendedKey(Key::kModifier, kCtrl), false},
      {"Shift", ExtendedKey(Key::kModifier, kShift), false},
      {"Ctrl+NumLock again", kCtrlNumLock, false},
      {"a", CharKey('a'), true},
      {"Enter", CharKey(13), true},
      {"Esc", CharKey(27), true},
      {"F1", ExtendedKey(Key::kFunction, 0, 1), true},
      {"Del", ExtendedKey(Key::kDelete), true},
      {"Ctrl+PrtSc", kCtrlPrtSc, true},
      {"Ctrl+Break", ExtendedKey(Key::kBreak), true},
  };
  // For every case the hold is started the same way: note it with Ctrl+NumLock, take the kHold
  // bit, then call Hold(). Only then is the case's key watched.
  for (const auto& c : cases) {
    KeyCommands commands;
    commands.set_offered(true);
    commands.Watch(kCtrlNumLock);
    ASSERT_EQ(commands.TakeNoted(), KeyCommands::kHold);
    commands.Hold();
    // Nothing pressed during the hold passes on, the key that ends it
    // included.
    EXPECT_FALSE(commands.Watch(c.key)) << c.name;
    EXPECT_EQ(commands.holding(), !c.ends) << c.name;
    // A key that leaves the hold running is followed by 'z'. The 'z' must end the hold and must be
    // swallowed too.
    if (!c.ends) {
      EXPECT_FALSE(commands.Watch(CharKey('z'))) << c.name;
      EXPECT_FALSE(commands.holding()) << c.name;
    }
    // Nothing pressed during the hold is a command for the next take.
    EXPECT_EQ(commands.TakeNoted(), 0u) << c.name;
  }
}

}  // namespace
}  // namespace boral
