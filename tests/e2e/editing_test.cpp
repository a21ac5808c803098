// Editing keys as terminals send them, into the answers of the form.
#include "tests/e2e/program.h"

namespace boral::e2e {
namespace {

class EditingTest : public ProgramTest {};

TEST_F(EditingTest, EditedAnswersReachTheFile) {
  PtySession& s = Start();
  TypeAndWait("a\r", 7, 1, U"Are you sure");
  TypeAndWait("y\r", 9, 3, U"Enter the full path");
  // Esc alone erases the line once the escape timeout has passed.
  TypeAndWait("wrong", 10, 3, U"wrong");
  s.Send("\x1b");
  ASSERT_TRUE(s.WaitFor([&] {
    return s.RowUtf8(10).substr(0, 8) == "        ";
  })) << s.ScreenDump();
  // Home then Del deletes the first byte; End goes back to the end.
  TypeAndWait("xhello\x1b[H\x1b[3~\x1b[F!\r", 11, 3, U"Enter the name");
  // Left then typing writes over; Ins then typing inserts (tmux's and the
  // Linux console's Insert).
  TypeAndWait("ac\x1b[Db\x1b[D\x1b[2~X\r", 13, 3, U"Enter your first");
  // Ctrl+Left goes back a word; rxvt's Home and End.
  TypeAndWait("one two\x1b[1;5Dx\x1b[7~>\x1b[8~<\r", 15, 3, U"Enter your last");
  // The Linux console's Delete after Home; an unknown key does nothing.
  TypeAndWait("zDoe\x1b[1~\x1b[3~\x1b[99~\r", 19, 3, U"How many");
  // Backspace as terminals send it (127).
  TypeAndWait("3\tXY\x7f\r", 23, 1, U"Another Kestrow winner!");
  EXPECT_EQ(File("BORAL.CFG"),
            "hello!\r\naXb\r\n>ne xwo<\r\nDoe\r\n3       X\r\n");
}

}  // namespace
}  // namespace boral::e2e
