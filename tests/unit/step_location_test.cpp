/*
 * Checks that StepLocation turns a call site and a loop pass into a code location, and that
 * CallSite::Here records where it is written.
 */
#include <gtest/gtest.h>

#include "editor/editor.h"

namespace boral {
namespace {

TEST(StepLocation, SourceFileLineAndLoopPass) {
  const struct {
    CallSite site;
    unsigned pass;
    CodeLocation where;
  } cases[] = {
      {{"/src/editor/menu.cpp", 60}, 0, {2, 60}},
      {{"editor/configuration.cpp", 59}, 1, {3, 59 + 512}},
      {{"editor/configuration.cpp", 59}, 2, {3, 59 + 1024}},
      {{"editor/score_files.cpp", 71}, 16, {4, 71 + 16 * 512}},
      {{"runtime/startup.cpp", 80}, 0, {5, 80}},
      {{"elsewhere.cpp", 7}, 0, {0, 7}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StepLocation(c.site, c.pass), c.where)
        << c.site.file << ":" << c.site.line << " pass " << c.pass;
  }
}

TEST(StepLocation, TheCallSiteIsWhereTheCallStands) {
  const CallSite first = CallSite::Here();
  const CallSite second = CallSite::Here();
  EXPECT_EQ(second.line, first.line + 1);
  EXPECT_STREQ(first.file, __FILE__);
}

}  // namespace
}  // namespace boral
