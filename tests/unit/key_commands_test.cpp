// The key-down watch, the poll between steps and the hold.
#include "console/key_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/key_decoder.h"

namespace boral {
namespace {

const Keystroke kCtrlPrtSc = ExtendedKey(Key::kPrintScreen, kCtrl);
const Keystroke kCtrlNumLock = ExtendedKey(Key::kModifier, kCtrl, kNumLockKey);

// Records the services as letters: P printer echo, H hold. During a hold
// the keys of `during_hold` go down, one by one, until one ends it.
class RecordingServices : public CommandServices {
 public:
  void WatchTypedKeys() override {
    for (const Keystroke& key : typed_) commands->Watch(key);
    typed_.clear();
  }
  void TogglePrinterEcho() override {
    services += 'P';
    for (const Keystroke& key : during_toggle) commands->Watch(key);
  }
  void WaitWhileHolding() override {
    services += 'H';
    while (commands->holding() && next_ < during_hold.size()) {
      passed.push_back(commands->Watch(during_hold[next_++]));
    }
  }
  void Type(std::vector<Keystroke> keys) { typed_ = std::move(keys); }

  KeyCommands* commands = nullptr;
  std::string services;
  std::vector<Keystroke> during_toggle;
  std::vector<Keystroke> during_hold;
  std::vector<bool> passed;

 private:
  std::vector<Keystroke> typed_;
  std::size_t next_ = 0;
};

class KeyCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    services_.commands = &commands_;
    commands_.set_offered(true);
  }
  RecordingServices services_;
  KeyCommands commands_{&services_};
};

TEST_F(KeyCommandsTest, ThePollServicesEachNotedCommandOncePrinterEchoFirst) {
  const struct {
    const char* name;
    std::vector<Keystroke> typed;
    const char* services;
  } cases[] = {
      {"nothing", {}, ""},
      {"Ctrl+PrtSc", {kCtrlPrtSc}, "P"},
      {"Ctrl+PrtSc twice", {kCtrlPrtSc, CharKey('a'), kCtrlPrtSc}, "P"},
      {"Ctrl+NumLock", {kCtrlNumLock}, "H"},
      {"Ctrl+NumLock twice", {kCtrlNumLock, kCtrlNumLock}, "H"},
      {"hold pressed first", {kCtrlNumLock, kCtrlPrtSc}, "PH"},
      {"PrtSc without Ctrl", {ExtendedKey(Key::kPrintScreen)}, ""},
      {"NumLock without Ctrl",
       {ExtendedKey(Key::kModifier, 0, kNumLockKey)},
       ""},
      {"Ctrl alone, then Break",
       {ExtendedKey(Key::kModifier, kCtrl), ExtendedKey(Key::kBreak)},
       ""},
  };
  for (const auto& c : cases) {
    RecordingServices services;
    KeyCommands commands(&services);
    commands.set_offered(true);
    services.commands = &commands;
    services.during_hold = {CharKey('x')};
    services.Type(c.typed);
    commands.PollBetweenSteps();
    commands.PollBetweenSteps();
    EXPECT_EQ(services.services, c.services) << c.name;
  }
}

// A command noted while the poll services others is not lost: the next
// poll takes it.
TEST_F(KeyCommandsTest, ACommandNotedDuringThePollWaitsForTheNext) {
  services_.during_toggle = {kCtrlPrtSc};
  services_.Type({kCtrlPrtSc});
  commands_.PollBetweenSteps();
  EXPECT_EQ(services_.services, "P");
  services_.during_toggle.clear();
  commands_.PollBetweenSteps();
  EXPECT_EQ(services_.services, "PP");
  commands_.PollBetweenSteps();
  EXPECT_EQ(services_.services, "PP");
}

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
  RecordingServices services;
  KeyCommands commands(&services);
  services.commands = &commands;
  EXPECT_TRUE(commands.Watch(kCtrlPrtSc));
  EXPECT_FALSE(commands.Watch(kCtrlNumLock));
  commands.PollBetweenSteps();
  EXPECT_EQ(services.services, "");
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
  for (const auto& c : cases) {
    RecordingServices services;
    KeyCommands commands(&services);
    commands.set_offered(true);
    services.commands = &commands;
    services.during_hold = {c.key, CharKey('z')};
    services.Type({kCtrlNumLock});
    commands.PollBetweenSteps();
    ASSERT_FALSE(commands.holding()) << c.name;
    // The key that ends the hold goes down last, and nothing passes on.
    EXPECT_EQ(services.passed, std::vector<bool>(c.ends ? 1 : 2, false))
        << c.name;
    // Nothing pressed during the hold is a command for the next poll.
    commands.PollBetweenSteps();
    EXPECT_EQ(services.services, "H") << c.name;
  }
}

}  // namespace
}  // namespace boral
