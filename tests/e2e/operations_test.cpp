// Choices A, B and C end to end: the files they write and the screens.
#include "tests/e2e/program.h"

namespace boral::e2e {
namespace {

class OperationsTest : public ProgramTest {};

TEST_F(OperationsTest, ConfigurationFormWritesTheFiveAnswers) {
  // A 700-byte old file is longer than the new one, so the exact comparison below shows the file
  // is rewritten whole, with none of the old bytes left at its end.
  WriteFileBytes(Path("BORAL.CFG"), std::string(700, 'o'));
  PtySession& s = Start();
  TypeAndWait("a\r", 7, 1, U"Are you sure you want to continue (Y/N)? ");
  // The cursor waits right after the question's trailing blank, at column 42.
  EXPECT_EQ(s.Cursor(), std::pair(7, 42));
  TypeAndWait("Y\r", 9, 1,
              U"A Enter the full path name to your DORINFO1.DEF file");
  EXPECT_EQ(s.Cell(9, 1).fg, 12);
  EXPECT_EQ(s.Cell(9, 3).fg, 15);
  EXPECT_EQ(s.Cursor(), std::pair(10, 3));
  TypeAndWait("C:\\BBS\\DORINFO1.DEF\r", 11, 3, U"Enter the name of your BBS");
  EXPECT_EQ(s.Cell(10, 3).fg, 11);
  // The blanks around the answer and its quotes are dropped, and the comma inside the quotes stays
  // part of the answer, as BORAL.CFG shows below.
  TypeAndWait("  \"Smith, Jones BBS\" \r", 13, 3,
              U"Enter your first name as shown in your BBS drop file");
  // A comma outside quotes gives two answers: asked again two rows down.
  TypeAndWait("John, Paul\r", 16, 1, U"Redo from start");
  EXPECT_EQ(s.Cursor(), std::pair(17, 1));
  TypeAndWait("John\r", 15, 3,
              U"Enter your last name as shown in your BBS drop file");
  TypeAndWait("Doe\r", 19, 3, U"How many turns should your players have");
  TypeAndWait("30\r", 23, 1, U"Another Kestrow winner!");
  EXPECT_EQ(
      s.RowUtf8(22).substr(0, 66),
      "Please wait while your configuration files are made...............");
  EXPECT_EQ(s.Cell(22, 1).fg, 11);
  EXPECT_EQ(s.Cell(23, 1).fg, 15);
  // The five answers are written one per line, each ending in CR LF, in the order asked; the turn
  // count is written as typed.
  EXPECT_EQ(
      File("BORAL.CFG"),
      "C:\\BBS\\DORINFO1.DEF\r\nSmith, Jones BBS\r\nJohn\r\nDoe\r\n30\r\n");
  EXPECT_TRUE(MenuShown()) << "the pause runs out and the menu comes back";
  EXPECT_EQ(OtherFiles(dir_, {"BORAL.CFG"}), std::vector<std::string>{});
}

TEST_F(OperationsTest, ScoreResetsWriteTheirRecordsAndLeaveTheOtherFile) {
  WriteFileBytes(Path("FENNSCOR.DAT"), "old scores");
  WriteFileBytes(Path("ALLTIME.DAT"), "old alltime");
  PtySession& s = Start();
  TypeAndWait("b\r", 9, 1, U"Are you sure you want to continue (Y/N)? ");
  EXPECT_EQ(s.RowUtf8(5).substr(0, 64),
            "Caution: If you are already running a game this will delete your");
  TypeAndWait("y\r", 11, 1, U"The Tiq Boral Fenno Scoreboard has been reset!");
  std::string ten;
  // The reset scoreboard is ten empty records, and the ALLTIME.DAT written before the start must
  // come through untouched.
  for (int i = 0; i < 10; ++i) ten += kEmptyRecord;
  EXPECT_EQ(File("FENNSCOR.DAT"), ten);
  EXPECT_EQ(File("ALLTIME.DAT"), "old alltime");
  ASSERT_TRUE(MenuShown());

  // Writing FENNSCOR.DAT again before choice C shows that C writes only ALLTIME.DAT, which ends up
  // as a single empty record.
  WriteFileBytes(Path("FENNSCOR.DAT"), "old scores");
  TypeAndWait("c\r", 8, 1, U"Are you sure you want to continue (Y/N)? ");
  EXPECT_EQ(s.RowUtf8(5).substr(0, 62),
            "Caution:This will erase your Alltime High Scoreboard and reset");
  EXPECT_EQ(s.RowUtf8(6).substr(0, 30), "the Alltime High Score to $0 !");
  TypeAndWait("Y\r", 11, 1, U"The Alltime High Score has been reset!");
  EXPECT_EQ(s.Cell(11, 1).fg, 12);
  EXPECT_EQ(File("ALLTIME.DAT"), kEmptyRecord);
  EXPECT_EQ(File("FENNSCOR.DAT"), "old scores");
}

TEST_F(OperationsTest, AnythingButYesLeavesTheFilesAlone) {
  WriteFileBytes(Path("BORAL.CFG"), "old config\r\n");
  PtySession& s = Start();
  // Each of these counts as anything but yes: a bare n in either case, a word, an empty line, and
  // a quoted "y " whose blank is kept inside the quotes.
  for (std::string_view answer : {"n", "N", "maybe", "", "\"y \""}) {
    TypeAndWait("a\r", 7, 1, U"Are you sure");
    s.Send(std::string(answer) + "\r");
    ASSERT_TRUE(MenuShown()) << "answer " << answer;
  }
  TypeAndWait("b\r", 9, 1, U"Are you sure");
  s.Send("no\r");
  ASSERT_TRUE(MenuShown());
  EXPECT_EQ(File("BORAL.CFG"), "old config\r\n");
  // Choice B answered with no must not create the score file.
  EXPECT_FALSE(FileExists(Path("FENNSCOR.DAT")));
  EXPECT_EQ(OtherFiles(dir_, {"BORAL.CFG"}), std::vector<std::string>{});
}

TEST_F(OperationsTest, AKeyDuringTheClosingPauseStandsTypedAtTheMenu) {
  PtySession& s = Start();
  TypeAndWait("c\r", 8, 1, U"Are you sure");
  TypeAndWait("y\r", 11, 1, U"The Alltime High Score has been reset!");
  // A key typed while the closing pause runs is not lost. It stands as the start of the next menu
  // answer, in the echo's colour 12.
  s.Send("q");
  ASSERT_TRUE(s.WaitFor([&] {
    return s.RowUtf8(15).starts_with("  Select:q") &&
           s.Cursor() == std::pair(15, 11);
  })) << s.ScreenDump();
  EXPECT_EQ(s.Cell(15, 10).fg, 12);
}

}  // namespace
}  // namespace boral::e2e
