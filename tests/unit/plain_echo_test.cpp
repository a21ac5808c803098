#include "console/plain_echo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace boral {
namespace {

struct Step {
  std::string line;
  std::size_t position;
  std::string bytes;  // what the terminal is sent for this step
};

struct EchoCase {
  const char* name;
  std::vector<Step> steps;
};

class PlainEchoTest : public ::testing::TestWithParam<EchoCase> {};

// Each step is the line as an edit left it; the bytes must bring a
// terminal that only knows characters and backspace from the step before.
TEST_P(PlainEchoTest, EachEditRewritesOnlyFromItsFirstChange) {
  PlainEcho echo(Charset::kUtf8);
  echo.Start();
  for (const Step& step : GetParam().steps) {
    EXPECT_EQ(echo.Show(step.line, step.position), step.bytes)
        << "line \"" << step.line << "\" at " << step.position;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Edits, PlainEchoTest,
    ::testing::Values(
        EchoCase{"Typing", {{"a", 1, "a"}, {"abc", 3, "bc"}, {"abc", 3, ""}}},
        EchoCase{"BackspaceAtTheEnd", {{"abc", 3, "abc"}, {"ab", 2, "\b \b"}}},
        EchoCase{"MovesBackAndOn",
                 {{"abcd", 4, "abcd"},
                  {"abcd", 1, "\b\b\b"},
                  {"abcd", 3, "bc"},
                  {"abcd", 0, "\b\b\b"}}},
        EchoCase{"InsertInTheMiddle",
                 {{"abcd", 4, "abcd"},
                  {"abcd", 2, "\b\b"},
                  {"abXcd", 3, "Xcd\b\b"}}},
        EchoCase{"DeleteUnderTheCursor",
                 {{"abcd", 4, "abcd"},
                  {"abcd", 1, "\b\b\b"},
                  {"acd", 1, "cd \b\b\b"}}},
        EchoCase{
            "OvertypeBehindTheCursor",
            {{"abcd", 4, "abcd"}, {"abcd", 0, "\b\b\b\b"}, {"xbcd", 1, "x"}}},
        EchoCase{
            "EraseTheLine",
            {{"abc", 3, "abc"}, {"", 0, "\b\b\b   \b\b\b"}, {"z", 1, "z"}}},
        EchoCase{"EraseToTheEndFromTheMiddle",
                 {{"abcd", 4, "abcd"},
                  {"abcd", 1, "\b\b\b"},
                  {"a", 1, "   \b\b\b"}}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A PC byte goes out as the terminal's own character; a typed control
// byte as its glyph, never as a control.
TEST(PlainEchoCharsetTest, GlyphsInTheTerminalsSet) {
  const std::string line =
      "J\x82"
      "a\x01";  // J, e acute, a, smiling face
  struct Case {
    Charset charset;
    std::string shown;
    std::string e_acute;
  };
  for (const Case& c : {Case{Charset::kUtf8,
                             "J\xc3\xa9"
                             "a\xe2\x98\xba",
                             "\xc3\xa9"},
                        Case{Charset::kLatin1,
                             "J\xe9"
                             "a@",
                             "\xe9"},
                        Case{Charset::kAscii, "Jea@", "e"}}) {
    PlainEcho echo(c.charset);
    echo.Start();
    EXPECT_EQ(echo.Show(line, line.size()), c.shown);
    // One backspace a character, however many bytes it took.
    EXPECT_EQ(echo.Show(line, 1), "\b\b\b");
    EXPECT_EQ(echo.Show(line, 2), c.e_acute);
  }
}

TEST(PlainEchoCharsetTest, StartForgetsTheLineBefore) {
  PlainEcho echo(Charset::kAscii);
  echo.Start();
  EXPECT_EQ(echo.Show("abc", 3), "abc");
  echo.Start();
  EXPECT_EQ(echo.Show("abd", 3), "abd");
}

}  // namespace
}  // namespace boral
