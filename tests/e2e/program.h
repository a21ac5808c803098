// What the end-to-end tests of the program share: a scratch directory to
// run in, the program started in a pseudo-terminal, and runs with standard
// input and output redirected to files and no terminal at all.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "tests/e2e/pty_session.h"

namespace boral::e2e {

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, std::string_view bytes);
bool FileExists(const std::string& path);
// Names in `directory` other than the ones listed.
std::vector<std::string> OtherFiles(const std::string& directory,
                                    std::vector<std::string> known);

struct RedirectedRun {
  std::string output;
  std::optional<int> status;
};
// Whether the process has ended within `timeout`, without reaping it and
// without reading its terminal: reading would let stalled output flow again.
bool EndsWithin(pid_t pid, std::chrono::milliseconds timeout);

// The program with standard input from `in` and standard output to `out`,
// in a session of its own without a controlling terminal, as a
// provisioning script starts it; its pid, or -1.
pid_t SpawnRedirected(const std::string& directory, int in, int out);
// The program with standard input from `input`, standard output to a file
// and no controlling terminal, as a provisioning script runs it.
RedirectedRun RunRedirected(const std::string& directory,
                            std::string_view input);

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the program in the scratch directory, 80x25, and waits for the
  // menu's question.
  PtySession& Start(std::vector<std::string> env = {},
                    std::vector<std::string> argv = {});
  // The same on a terminal as `options` describe; the program and the
  // scratch directory are filled in.
  PtySession& StartOn(PtySession::Options options);
  PtySession& session() { return *session_; }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string File(const std::string& name) const {
    return ReadFileBytes(Path(name));
  }

  // Types `keys`, then waits for `text` at (row, column).
  void TypeAndWait(std::string_view keys, int row, int column,
                   std::u32string_view text);
  bool MenuShown();
  // Status 0 and the terminal's settings as they were at the start.
  void ExpectCleanExit();
  // Keys typed before the key prompt waits are discarded, and nothing on
  // the screen tells when it starts to wait: the key is typed again until
  // the program ends.
  void AnswerKeyPrompt(std::string_view key);

  std::string dir_;
  std::unique_ptr<PtySession> session_;
};

inline constexpr std::string_view kEmptyRecord =
    "Nobody                   0                      00-00-0000\r\n";

}  // namespace boral::e2e
