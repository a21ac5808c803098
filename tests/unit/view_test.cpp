// Which part of the screen a terminal of each size shows.
#include "console/view.h"

#include <gtest/gtest.h>

namespace boral {
namespace {

TEST(ViewTest, TheCursorIsAlwaysInView) {
  struct Case {
    ScreenPosition cursor;
    int rows, columns;
    View view;
  };
  const Case cases[] = {
      // Large enough, or of unknown size: the whole screen.
      {{25, 80}, 25, 80, {0, 0, 25, 80}},
      {{25, 80}, 50, 132, {0, 0, 25, 80}},
      {{25, 80}, 0, 0, {0, 0, 25, 80}},
      // 80x24: row 25 only while the cursor is there.
      {{15, 10}, 24, 80, {0, 0, 24, 80}},
      {{24, 80}, 24, 80, {0, 0, 24, 80}},
      {{25, 1}, 24, 80, {1, 0, 24, 80}},
      // Past the last column counts as the last column.
      {{10, 81}, 20, 60, {0, 20, 20, 60}},
      {{10, 61}, 20, 60, {0, 1, 20, 60}},
      {{21, 60}, 20, 60, {1, 0, 20, 60}},
      {{19, 3}, 12, 40, {7, 0, 12, 40}},
      {{1, 1}, 1, 1, {0, 0, 1, 1}},
      {{25, 80}, 1, 1, {24, 79, 1, 1}},
      {{12, 40}, 0, 40, {0, 0, 25, 40}},
  };
  for (const Case& c : cases) {
    const View view = ViewFor(c.cursor, c.rows, c.columns);
    EXPECT_EQ(view, c.view)
        << c.cursor.row << "," << c.cursor.column << " on " << c.rows << "x"
        << c.columns << ": got " << view.top << "," << view.left << " "
        << view.rows << "x" << view.columns;
  }
}

}  // namespace
}  // namespace boral
