// Answer files saved on Linux, on a PC or with bare CRs drive the same
// session: the same files and the same transcript.
#include <cstdlib>
#include <future>

#include "tests/e2e/program.h"

namespace boral::e2e {
namespace {

// One answer a line. The empty line redraws the menu; the form's answers
// include a quoted comma and an empty first name.
constexpr std::string_view kAnswers[] = {"",
                                         "a",
                                         "y",
                                         "/srv/bbs/DORINFO1.DEF",
                                         "\"Smith, Jones BBS\"",
                                         "",
                                         "Doe",
                                         "30",
                                         "b",
                                         "y",
                                         "c",
                                         "y",
                                         "d"};

std::string AnswerFile(std::string_view line_end) {
  std::string file;
  for (std::string_view answer : kAnswers) {
    file += answer;
    file += line_end;
  }
  return file;
}

std::size_t Menus(const std::string& transcript) {
  std::size_t count = 0;
  for (std::size_t at = 0;
       (at = transcript.find("Select:\r\n", at)) != std::string::npos; ++at) {
    ++count;
  }
  return count;
}

struct Session {
  std::string transcript;
  std::string config, scores, alltime;
};

Session RunIn(std::string_view input) {
  char pattern[] = "/tmp/boral-scripted-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return {};
  const std::string dir = pattern;
  const RedirectedRun run = RunRedirected(dir, input);
  Session session{run.output, ReadFileBytes(dir + "/BORAL.CFG"),
                  ReadFileBytes(dir + "/FENNSCOR.DAT"),
                  ReadFileBytes(dir + "/ALLTIME.DAT")};
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(OtherFiles(dir, {"BORAL.CFG", "FENNSCOR.DAT", "ALLTIME.DAT"}),
            std::vector<std::string>{});
  const std::string command = "rm -rf '" + dir + "'";
  [[maybe_unused]] int ignored = std::system(command.c_str());
  return session;
}

TEST(ScriptedTest, EveryLineEndGivesTheSameFilesAndTranscript) {
  const std::string_view line_ends[] = {"\r\n", "\n", "\r"};
  // Each run sits through three closing pauses: run them side by side.
  std::vector<std::future<Session>> runs;
  for (std::string_view end : line_ends) {
    runs.push_back(std::async(std::launch::async, RunIn, AnswerFile(end)));
  }
  std::vector<Session> sessions;
  for (auto& run : runs) sessions.push_back(run.get());

  const Session& pc = sessions[0];
  EXPECT_EQ(pc.config,
            "/srv/bbs/DORINFO1.DEF\r\nSmith, Jones BBS\r\n\r\nDoe\r\n30\r\n");
  std::string ten;
  for (int i = 0; i < 10; ++i) ten += kEmptyRecord;
  EXPECT_EQ(pc.scores, ten);
  EXPECT_EQ(pc.alltime, kEmptyRecord);
  EXPECT_EQ(Menus(pc.transcript), 5u) << pc.transcript;
  EXPECT_EQ(pc.transcript.find(" in module "), std::string::npos)
      << pc.transcript;
  for (std::size_t i = 1; i < sessions.size(); ++i) {
    SCOPED_TRACE(i == 1 ? "LF" : "CR");
    EXPECT_EQ(sessions[i].transcript, pc.transcript);
    EXPECT_EQ(sessions[i].config, pc.config);
    EXPECT_EQ(sessions[i].scores, pc.scores);
    EXPECT_EQ(sessions[i].alltime, pc.alltime);
  }
}

TEST(ScriptedTest, OnlyTheLfOfACrLfIsDropped) {
  // Only the LF right after a CR belongs to it: CR LF LF, LF CR and
  // CR CR are each two line ends, two empty answers before "d".
  for (std::string_view input : {"\r\n\nd\n", "\n\rd\r", "\r\rd\r\n"}) {
    const Session session = RunIn(input);
    EXPECT_EQ(Menus(session.transcript), 3u)
        << ::testing::PrintToString(input) << "\n"
        << session.transcript;
    EXPECT_TRUE(session.transcript.ends_with("d\r\n"))
        << ::testing::PrintToString(input) << "\n"
        << session.transcript;
  }
}

}  // namespace
}  // namespace boral::e2e
