// The part of the 80x25 screen that a smaller terminal shows: the largest
// window of it that fits, kept at the top left unless the cursor is outside.
#pragma once

#include "console/screen.h"

namespace boral {

struct View {
  int top = 0;   // screen rows above the view
  int left = 0;  // screen columns left of it
  int rows = kScreenRows;
  int columns = kScreenColumns;
  friend bool operator==(const View&, const View&) = default;
};

// The view on a terminal of `rows` x `columns` (0: unknown, taken as large
// enough). Moved from the top left by just enough rows and columns to show
// the cursor's cell and as much as fits of the text left of it.
View ViewFor(ScreenPosition cursor, int rows, int columns);

}  // namespace boral
