// The window of the screen that a smaller terminal shows.
#include "console/view.h"

#include <algorithm>

namespace boral {
namespace {

int Fit(int size, int screen_size) {
  return size <= 0 ? screen_size : std::min(size, screen_size);
}

// The first of `shown` cells that keeps `at` in sight: 0 while it is.
int Offset(int at, int shown, int screen_size) {
  return std::max(0, std::min(at, screen_size) - shown);
}

}  // namespace

View ViewFor(ScreenPosition cursor, int rows, int columns) {
  View view;
  view.rows = Fit(rows, kScreenRows);
  view.columns = Fit(columns, kScreenColumns);
  view.top = Offset(cursor.row, view.rows, kScreenRows);
  view.left = Offset(cursor.column, view.columns, kScreenColumns);
  return view;
}

}  // namespace boral
