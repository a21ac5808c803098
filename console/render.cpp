// The renderer: the cheapest bytes that bring the terminal from what it
// shows to a new screen.
#include "console/render.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/cp437.h"

namespace boral {
namespace {

constexpr std::uint8_t kStartAttribute = 7;
// sgr_ after CSI 0 m: the terminal's own colours, no PC attribute.
constexpr int kTerminalColours = -2;

int Foreground(std::uint8_t attribute) { return attribute & 15; }
int Background(std::uint8_t attribute) { return (attribute >> 4) & 7; }
bool Blinking(std::uint8_t attribute) { return (attribute & 128) != 0; }

// PC colour numbers have blue and red the other way round from the
// terminal's colour indexes.
int AnsiIndex(int pc_colour) {
  return ((pc_colour & 1) << 2) | (pc_colour & 2) | ((pc_colour & 4) >> 2);
}
int ForegroundCode(int pc_colour) {
  return (pc_colour >= 8 ? 90 : 30) + AnsiIndex(pc_colour & 7);
}
int BackgroundCode(int pc_colour) { return 40 + AnsiIndex(pc_colour); }

bool IsBlank(std::uint8_t byte) {
  return byte == ' ' || byte == 0 || byte == 255;
}

// Cells that look alike: a blank shows only its background.
bool LookAlike(const Cell& a, const Cell& b) {
  if (a.byte != b.byte) return false;
  if (a.attribute == b.attribute) return true;
  return IsBlank(a.byte) &&
         Background(a.attribute) == Background(b.attribute) &&
         Blinking(a.attribute) == Blinking(b.attribute);
}

// A cell that an erase makes: the terminal fills it with a space in the
// current background, without blink.
bool Erasable(const Cell& cell, int background) {
  return cell.byte == ' ' && !Blinking(cell.attribute) &&
         Background(cell.attribute) == background;
}

// Where an erase on `background` would leave `shown` looking as it does.
bool LooksErased(const Cell& shown, int background) {
  return LookAlike(
      shown,
      Cell{' ', static_cast<std::uint8_t>(kStartAttribute | background << 4)});
}

// The screen as the terminal shows it: the cells of the view, by terminal
// row and column.
struct Frame {
  const Screen& screen;
  const View& view;
  const Cell& At(int row, int column) const {
    return screen.At(row + view.top, column + view.left);
  }
  int rows() const { return view.rows; }
  int columns() const { return view.columns; }
};

// The first column from which the row to its end could be erased, and the
// background of the erase; column frame.columns() + 1 when its last cell
// could not.
struct Tail {
  int column = kScreenColumns + 1;
  int background = 0;
};

Tail ErasableTail(const Frame& frame, int row) {
  const Cell& last = frame.At(row, frame.columns());
  Tail tail{frame.columns() + 1, Background(last.attribute)};
  while (tail.column > 1 &&
         Erasable(frame.At(row, tail.column - 1), tail.background)) {
    --tail.column;
  }
  return tail;
}

// How many cells at the end of `cells` [0, n) equal the last one: rows end
// in blanks of one colour, which are counted or skipped as one.
int TrailingCopies(const Cell* cells, int n) {
  int i = n - 1;
  // Four cells at a time, as one 8-byte compare, while they are copies.
  const Cell four[4] = {cells[i], cells[i], cells[i], cells[i]};
  while (i >= 4 && std::memcmp(cells + i - 4, four, sizeof four) == 0) i -= 4;
  while (i > 0 && cells[i - 1] == cells[n - 1]) --i;
  return n - i;
}

// Every cell of the row is one that an erase in `background` makes.
bool RowErasable(const Frame& frame, int row, int background) {
  const Cell* cells = &frame.At(row, 1);
  if (!Erasable(cells[0], background)) return false;
  // Rows cleared in one colour are the rule: one compare of the whole row
  // (each cell against its neighbour).
  if (std::memcmp(cells, cells + 1, sizeof(Cell) * (frame.columns() - 1)) ==
      0) {
    return true;
  }
  return std::all_of(cells + 1, cells + frame.columns(),
                     [&](const Cell& c) { return Erasable(c, background); });
}

// Moves are priced before one is written: each has its length and its
// bytes.
std::size_t Digits(int n) { return n >= 100 ? 3 : n >= 10 ? 2 : 1; }

// An escape sequence put together in place and appended in one go. Its
// numbers are rows, columns, counts and colour codes: below 1000.
class Sequence {
 public:
  Sequence() { Add('\x1b').Add('['); }
  Sequence& Add(char byte) {
    bytes_[size_++] = byte;
    return *this;
  }
  Sequence& Number(int n) {
    if (n < 0 || n >= 1000) {
      size_ = static_cast<std::size_t>(
          std::to_chars(&bytes_[size_], bytes_.end(), n).ptr - bytes_.data());
      return *this;
    }
    if (n >= 100) Add(static_cast<char>('0' + n / 100));
    if (n >= 10) Add(static_cast<char>('0' + n / 10 % 10));
    return Add(static_cast<char>('0' + n % 10));
  }
  void AppendTo(std::string& out) const { out.append(bytes_.data(), size_); }

 private:
  std::array<char, 40> bytes_;
  std::size_t size_ = 0;
};

std::size_t CsiLength(int n) { return 3 + (n != 1 ? Digits(n) : 0); }

void AppendCsi(std::string& out, int n, char final_byte) {
  Sequence sequence;
  if (n != 1) sequence.Number(n);
  sequence.Add(final_byte).AppendTo(out);
}

// A row or column of 1 is left out: an empty parameter is 1.
std::size_t AddressLength(int row, int column) {
  return 3 + (row != 1 ? Digits(row) : 0) +
         (column != 1 ? 1 + Digits(column) : 0);
}

void AppendAddress(std::string& out, int row, int column) {
  Sequence sequence;
  if (row != 1) sequence.Number(row);
  if (column != 1) sequence.Add(';').Number(column);
  sequence.Add('H').AppendTo(out);
}

// A horizontal move on the current row, by the cheapest sequence.
std::size_t HorizontalLength(int from, int to) {
  if (to == from) return 0;
  if (to == 1) return 1;
  if (to > from) return CsiLength(to - from);
  if (from - to <= 3) return static_cast<std::size_t>(from - to);
  return CsiLength(from - to);
}

void AppendHorizontal(std::string& out, int from, int to) {
  if (to == from) return;
  if (to == 1) {
    out += '\r';
  } else if (to > from) {
    AppendCsi(out, to - from, 'C');
  } else if (from - to <= 3) {
    out.append(static_cast<std::size_t>(from - to), '\b');
  } else {
    AppendCsi(out, from - to, 'D');
  }
}

// Line feeds move down cheaply, but only while output processing is off.
bool LineFeeds(int from, int to, bool raw) {
  return raw && to > from && to - from <= 3;
}

std::size_t VerticalLength(int from, int to, bool raw) {
  if (LineFeeds(from, to, raw)) return static_cast<std::size_t>(to - from);
  return to == from ? 0 : CsiLength(std::abs(to - from));
}

void AppendVertical(std::string& out, int from, int to, bool raw) {
  if (LineFeeds(from, to, raw)) {
    out.append(static_cast<std::size_t>(to - from), '\n');
  } else if (to > from) {
    AppendCsi(out, to - from, 'B');
  } else if (to < from) {
    AppendCsi(out, from - to, 'A');
  }
}

}  // namespace

// The terminal's own colours from the cursor to the end of the screen.
constexpr std::string_view kDefaultColoursBelow = "\x1b[0m\x1b[J";

Renderer::Renderer(Charset charset, bool linux_console)
    : charset_(charset), linux_console_(linux_console) {}

std::string Renderer::Release(const TerminalModes& modes) {
  std::string out =
      shape_changed_ ? modes.cursor_restore() : "\x1b[0m\x1b[?25h";
  // The end already gave the terminal its own colours back.
  if (sgr_ == kTerminalColours && out.starts_with("\x1b[0m")) out.erase(0, 4);
  sgr_ = -1;
  cursor_visible_ = true;
  shape_changed_ = false;
  shape_shown_ = CursorShape::kHidden;
  return out;
}

void Renderer::Resize(int rows, int columns) {
  rows_ = rows;
  columns_ = columns;
}

void Renderer::SetCharset(Charset charset) {
  if (charset == charset_) return;
  charset_ = charset;
  for (const auto& row : shown_) {
    for (const Cell& cell : row) {
      if (cell.byte < 0x20 || cell.byte > 0x7E) {
        Invalidate();
        return;
      }
    }
  }
}

void Renderer::AskWithFirstFrame(std::string queries, bool probe) {
  // A UTF-8 terminal shows U+00E9 in one cell, a single-byte one in two.
  ask_ = probe ? "\xc3\xa9\x1b[6n\r\x1b[K" + queries : std::move(queries);
}

void Renderer::SendQueries(std::string& out) {
  out += ask_;
  ask_.clear();
}

void Renderer::Invalidate() {
  cleared_ = false;
  cursor_row_ = 0;
  sgr_ = -1;
}

void Renderer::SetAttribute(std::string& out, std::uint8_t attribute) {
  if (sgr_ == attribute) return;
  Sequence sequence;
  bool first = true;
  auto add = [&](int code) {
    if (!first) sequence.Add(';');
    first = false;
    sequence.Number(code);
  };
  if (sgr_ < 0) {
    add(0);
    if (Blinking(attribute)) add(5);
    add(ForegroundCode(Foreground(attribute)));
    add(BackgroundCode(Background(attribute)));
  } else {
    const auto old = static_cast<std::uint8_t>(sgr_);
    if (Blinking(old) != Blinking(attribute)) add(Blinking(attribute) ? 5 : 25);
    if (Foreground(old) != Foreground(attribute)) {
      add(ForegroundCode(Foreground(attribute)));
    }
    if (Background(old) != Background(attribute)) {
      add(BackgroundCode(Background(attribute)));
    }
  }
  sequence.Add('m').AppendTo(out);
  sgr_ = attribute;
}

std::size_t Renderer::GlyphLength(std::uint8_t byte) const {
  if (charset_ != Charset::kUtf8 || (byte >= ' ' && byte < 127)) return 1;
  const char32_t code_point = Cp437ToUnicode(byte);
  return code_point < 0x80 ? 1 : code_point < 0x800 ? 2 : 3;
}

// Glyphs only: no byte of the screen reaches the terminal as a control.
void Renderer::AppendGlyph(std::string& out, std::uint8_t byte) const {
  boral::AppendGlyph(out, byte, charset_);
}

// Bytes needed to rewrite the unchanged cells [from, to) of a row instead
// of moving over them, or a large number when they would change colour.
std::size_t Renderer::GapCost(int row, int from, int to) const {
  constexpr std::size_t kTooMuch = 1000;
  if (!cleared_ || sgr_ < 0 || to - from > 8) return kTooMuch;
  const auto current = static_cast<std::uint8_t>(sgr_);
  std::size_t cost = 0;
  for (int column = from; column < to; ++column) {
    const Cell& cell = shown_[row - 1][column - 1];
    if (!LookAlike(cell, Cell{cell.byte, current})) return kTooMuch;
    cost += GlyphLength(cell.byte);
  }
  return cost;
}

// To column `to` of the row the cursor is on: a move, or the glyphs the
// terminal already shows on the way when they are fewer bytes.
Renderer::Horizontal Renderer::HorizontalRoute(int row, int from,
                                               int to) const {
  const std::size_t move = HorizontalLength(from, to);
  // Every glyph passed over costs a byte at least.
  if (to > from && static_cast<std::size_t>(to - from) < move) {
    const std::size_t gap = GapCost(row, from, to);
    if (gap < move) return {gap, true};
  }
  return {move, false};
}

void Renderer::AppendRoute(std::string& out, int row, int from, int to,
                           Horizontal route) const {
  if (!route.over_glyphs) {
    AppendHorizontal(out, from, to);
    return;
  }
  for (int c = from; c < to; ++c) AppendGlyph(out, shown_[row - 1][c - 1].byte);
}

// The cheapest way from the cursor to (row, column): an address, a move
// from where it stands, or from the row's start.
Renderer::Route Renderer::PlanMove(int row, int column) const {
  Route route{Route::Way::kAddress, AddressLength(row, column), {}};
  if (cursor_row_ == 0) return route;
  const std::size_t vertical = VerticalLength(cursor_row_, row, raw_);
  const Horizontal relative = HorizontalRoute(row, cursor_column_, column);
  if (vertical + relative.length < route.length) {
    route = {Route::Way::kRelative, vertical + relative.length, relative};
  }
  // From the row's start: CR LF beats an address to the next row.
  if (column < cursor_column_ && 1 + vertical < route.length) {
    const Horizontal from_start = HorizontalRoute(row, 1, column);
    if (1 + vertical + from_start.length < route.length) {
      route = {Route::Way::kFromRowStart, 1 + vertical + from_start.length,
               from_start};
    }
  }
  return route;
}

std::size_t Renderer::MoveLength(int row, int column) const {
  if (cursor_row_ == row && cursor_column_ == column) return 0;
  return PlanMove(row, column).length;
}

void Renderer::MoveTo(std::string& out, int row, int column) {
  if (cursor_row_ == row && cursor_column_ == column) return;
  const Route route = PlanMove(row, column);
  switch (route.way) {
    case Route::Way::kAddress:
      AppendAddress(out, row, column);
      break;
    case Route::Way::kRelative:
      AppendVertical(out, cursor_row_, row, raw_);
      AppendRoute(out, row, cursor_column_, column, route.horizontal);
      break;
    case Route::Way::kFromRowStart:
      out += '\r';
      AppendVertical(out, cursor_row_, row, raw_);
      AppendRoute(out, row, 1, column, route.horizontal);
      break;
  }
  cursor_row_ = row;
  cursor_column_ = column;
}

// Cells [column, to] of a row are written from the cursor on: the terminal
// shows them, and after the last column it holds a pending wrap, where it
// would go is never relied on.
void Renderer::WriteCells(std::string& out, const Cell* cells, int row,
                          int column, int to) {
  const auto count = static_cast<std::size_t>(to - column + 1);
  std::memcpy(&shown_[row - 1][column - 1], cells, sizeof(Cell) * count);
  // Printable ASCII, most of every screen, goes out in one append.
  char ascii[kScreenColumns];
  std::size_t i = 0;
  while (i < count) {
    std::size_t n = 0;
    while (i + n < count && cells[i + n].byte >= ' ' &&
           cells[i + n].byte < 127) {
      ascii[n] = static_cast<char>(cells[i + n].byte);
      ++n;
    }
    out.append(ascii, n);
    i += n;
    if (i < count) AppendGlyph(out, cells[i++].byte);
  }
  cursor_column_ = to + 1;
  if (cursor_column_ > view_.columns) cursor_row_ = 0;
}

// The changed cells of [from, to], a run at a time: one move to its start,
// one colour change, then its glyphs. A blank in another foreground needs
// no colour change, as it shows only its background.
void Renderer::DrawCells(std::string& out, const Screen& screen, int row,
                         int from, int to) {
  const Cell* cells = &At(screen, row, 1);
  const Cell* shown = shown_[row - 1].data();
  int i = from - 1;  // by index: column i + 1
  while (i < to) {
    if (LookAlike(shown[i], cells[i])) {
      ++i;
      continue;
    }
    MoveTo(out, row, i + 1);
    if (!IsBlank(cells[i].byte) || sgr_ < 0 ||
        !LookAlike(cells[i],
                   Cell{cells[i].byte, static_cast<std::uint8_t>(sgr_)})) {
      SetAttribute(out, cells[i].attribute);
    }
    const auto current = static_cast<std::uint8_t>(sgr_);
    int end = i + 1;
    while (end < to && !LookAlike(shown[end], cells[end]) &&
           (cells[end].attribute == current ||
            (IsBlank(cells[end].byte) &&
             LookAlike(cells[end], Cell{cells[end].byte, current})))) {
      ++end;
    }
    WriteCells(out, &cells[i], row, i + 1, end);
    i = end;
  }
}

// Erases fill with the background in effect. Never with blink on: the
// Linux framebuffer console shows it as a bright background, erases
// included.
void Renderer::SetBackground(std::string& out, int background) {
  const int foreground =
      sgr_ >= 0 ? Foreground(static_cast<std::uint8_t>(sgr_)) : kStartAttribute;
  SetAttribute(out, static_cast<std::uint8_t>(foreground | background << 4));
}

void Renderer::Erase(std::string& out, int row, int column, int background,
                     std::string_view sequence) {
  MoveTo(out, row, column);
  SetBackground(out, background);
  out += sequence;
}

// The terminal now shows these rows as the screen has them (cells that
// look alike count as the same), so that the next frame can skip them whole.
void Renderer::Remember(const Screen& screen, int first_row, int last_row) {
  for (int row = first_row; row <= last_row; ++row) {
    std::memcpy(shown_[row - 1].data(), &At(screen, row, 1),
                sizeof(Cell) * static_cast<std::size_t>(view_.columns));
  }
}

bool Renderer::RowShown(const Screen& screen, int row) const {
  return std::memcmp(shown_[row - 1].data(), &At(screen, row, 1),
                     sizeof(Cell) * static_cast<std::size_t>(view_.columns)) ==
         0;
}

void Renderer::SaveState(DrawState& state, int first_row, int last_row) const {
  std::copy(shown_.begin() + first_row - 1, shown_.begin() + last_row,
            state.shown.begin() + first_row - 1);
  state.first_row = first_row;
  state.last_row = last_row;
  state.cursor_row = cursor_row_;
  state.cursor_column = cursor_column_;
  state.sgr = sgr_;
  state.cleared = cleared_;
}

void Renderer::RestoreState(const DrawState& state) {
  std::copy(state.shown.begin() + state.first_row - 1,
            state.shown.begin() + state.last_row,
            shown_.begin() + state.first_row - 1);
  cursor_row_ = state.cursor_row;
  cursor_column_ = state.cursor_column;
  sgr_ = state.sgr;
  cleared_ = state.cleared;
}

// Draws both ways (each changing rows first_row to last_row only) and keeps
// the shorter; the first on a tie. The second may give up once it has more
// bytes than the limit it is given, the first's.
template <typename First, typename Second>
void Renderer::Cheaper(std::string& out, int first_row, int last_row,
                       First first, Second second) {
  DrawState before, after_first;
  SaveState(before, first_row, last_row);
  std::string first_bytes;
  first(first_bytes);
  SaveState(after_first, first_row, last_row);
  RestoreState(before);
  std::string second_bytes;
  second(second_bytes, first_bytes.size());
  if (first_bytes.size() <= second_bytes.size()) {
    RestoreState(after_first);
    out += first_bytes;
  } else {
    out += second_bytes;
  }
}

// A changed row: its cells, and where its tail becomes blank the cells or
// an erase to the end of the row, whichever is shorter.
void Renderer::DrawRow(std::string& out, const Screen& screen, int row) {
  if (RowShown(screen, row)) return;
  const Tail tail = ErasableTail(Frame{screen, view_}, row);
  int erase_from = tail.column;
  while (erase_from <= view_.columns &&
         LooksErased(shown_[row - 1][erase_from - 1], tail.background)) {
    ++erase_from;
  }
  DrawCells(out, screen, row, 1, std::min(erase_from - 1, view_.columns));
  if (erase_from <= view_.columns) {
    Cheaper(
        out, row, row,
        [&](std::string& bytes) {
          Erase(bytes, row, erase_from, tail.background, "\x1b[K");
        },
        [&](std::string& bytes, std::size_t) {
          DrawCells(bytes, screen, row, erase_from, view_.columns);
        });
  }
  Remember(screen, row, row);
}

int Renderer::FirstChangedRow(const Screen& screen) const {
  int row = 1;
  while (row <= view_.rows && RowShown(screen, row)) ++row;
  return row;
}

void Renderer::DrawChanges(std::string& out, const Screen& screen) {
  const int first_changed = FirstChangedRow(screen);
  if (first_changed > view_.rows) return;
  // Where every cell to the screen's end is a blank that one erase below
  // makes: whole rows at the bottom, and the tail of the row above them.
  const int background =
      Background(At(screen, view_.rows, view_.columns).attribute);
  int from_row = view_.rows + 1;
  while (from_row > first_changed &&
         RowErasable(Frame{screen, view_}, from_row - 1, background)) {
    --from_row;
  }
  int from_column = 1;
  if (from_row > first_changed) {
    const Tail tail = ErasableTail(Frame{screen, view_}, from_row - 1);
    if (tail.background == background && tail.column <= view_.columns) {
      --from_row;
      from_column = tail.column;
    }
  }
  // The first cell there that the terminal does not show erased.
  int erase_row = from_row, erase_column = view_.columns + 1;
  for (; erase_row <= view_.rows; ++erase_row, from_column = 1) {
    if (RowShown(screen, erase_row)) continue;
    erase_column = from_column;
    while (erase_column <= view_.columns &&
           LooksErased(shown_[erase_row - 1][erase_column - 1], background)) {
      ++erase_column;
    }
    if (erase_column <= view_.columns) break;
  }
  for (int row = first_changed; row < erase_row && row <= view_.rows; ++row) {
    DrawRow(out, screen, row);
    if (out.size() > give_up_after_) return;
  }
  if (erase_row > view_.rows) return;
  Cheaper(
      out, erase_row, view_.rows,
      [&](std::string& bytes) {
        DrawCells(bytes, screen, erase_row, 1, erase_column - 1);
        Erase(bytes, erase_row, erase_column, background, "\x1b[J");
        Remember(screen, erase_row, view_.rows);
      },
      [&](std::string& bytes, std::size_t limit) {
        for (int row = erase_row; row <= view_.rows && bytes.size() <= limit;
             ++row) {
          DrawRow(bytes, screen, row);
        }
      });
}

// A clear with the cursor home: the first frame's, where the cursor is not
// known. The start-up queries follow at once: their answers must not wait
// for the screen.
void Renderer::ClearAll(std::string& out, std::uint8_t attribute) {
  sgr_ = -1;
  SetAttribute(out, attribute);
  out += "\x1b[H\x1b[2J";
  ForgetCells(attribute);
  cursor_row_ = 1;
  cursor_column_ = 1;
  SendQueries(out);
}

void Renderer::ForgetCells(std::uint8_t attribute) {
  const Cell blank{
      ' ', static_cast<std::uint8_t>((attribute & 0x70) | kStartAttribute)};
  for (auto& row : shown_) row.fill(blank);
  cleared_ = true;
}

// A clear of a terminal drawn on: from home to the end (CSI H CSI J), or
// the whole screen from the first cell to draw (a move there and CSI 2 J),
// whichever is shorter.
void Renderer::ClearDrawn(std::string& out, std::uint8_t attribute,
                          int first_row, int first_column) {
  SetAttribute(out, attribute);
  const std::size_t to_first = MoveLength(first_row, first_column);
  const std::size_t home = MoveLength(1, 1);
  ForgetCells(attribute);
  const int row = cursor_row_, column = cursor_column_;
  cursor_row_ = cursor_column_ = 1;
  const std::size_t home_to_first = MoveLength(first_row, first_column);
  cursor_row_ = row;
  cursor_column_ = column;
  if (to_first + 4 < home + 3 + home_to_first) {
    MoveTo(out, first_row, first_column);
    out += "\x1b[2J";
  } else {
    MoveTo(out, 1, 1);
    out += "\x1b[J";
  }
}

// The background that most blanks of the screen have, the one a clear
// saves the most bytes with, how many cells are left to draw after it, and
// the blanks of each row.
Renderer::ClearPlan Renderer::PlanClear(const Screen& screen) const {
  ClearPlan plan;
  std::array<int, 8> count{};
  const Frame frame{screen, view_};
  for (int row = 1; row <= frame.rows(); ++row) {
    const Cell* cells = &frame.At(row, 1);
    RowBlanks& blanks = plan.rows[static_cast<std::size_t>(row - 1)];
    blanks = {-1, 0, 0};
    const int background = Background(cells[0].attribute);
    if (RowErasable(frame, row, background)) {
      count[static_cast<std::size_t>(background)] += frame.columns();
      blanks.whole = background;
      continue;
    }
    int n = frame.columns();
    if (Erasable(cells[n - 1], Background(cells[n - 1].attribute))) {
      blanks.tail_background = Background(cells[n - 1].attribute);
      blanks.tail = TrailingCopies(cells, n);
      count[static_cast<std::size_t>(blanks.tail_background)] += blanks.tail;
      n -= blanks.tail;
    }
    for (int column = 0; column < n; ++column) {
      const Cell& cell = cells[column];
      if (Erasable(cell, Background(cell.attribute))) {
        ++count[static_cast<std::size_t>(Background(cell.attribute))];
      }
    }
  }
  const auto most = std::max_element(count.begin(), count.end());
  plan.background = static_cast<int>(most - count.begin());
  plan.cells_left = frame.rows() * frame.columns() - *most;
  return plan;
}

// The cells a clear in the plan's background leaves to draw, as runs of one
// colour side by side, listed by colour in the order the colours first appear.
// Blanks of up to three cells inside a run are written over: shorter than
// a move. False where a blank must be drawn (in another background, or
// blinking): erases draw those better, row by row.
bool Renderer::PlanRuns(const Screen& screen, const ClearPlan& clear,
                        ColourRuns& plan) const {
  const int background = clear.background;
  plan.first.fill(-1);
  plan.count = 0;
  plan.colours = 0;
  const Cell blank{
      ' ', static_cast<std::uint8_t>(kStartAttribute | background << 4)};
  for (int row = 1; row <= view_.rows; ++row) {
    const RowBlanks& row_blanks = clear.rows[static_cast<std::size_t>(row - 1)];
    if (row_blanks.whole == background) continue;
    const Cell* cells = &At(screen, row, 1);
    int n = view_.columns;
    if (row_blanks.tail_background == background) n -= row_blanks.tail;
    for (int i = 0; i < n;) {
      if (cells[i] == blank || Erasable(cells[i], background)) {
        ++i;
        continue;
      }
      if (cells[i].byte == ' ') return false;
      const std::uint8_t attribute = cells[i].attribute;
      const bool bridges =
          Background(attribute) == background && !Blinking(attribute);
      int end = i + 1;
      while (end < n) {
        if (cells[end].attribute == attribute && cells[end].byte != ' ') {
          ++end;
          continue;
        }
        if (!bridges) break;
        int blanks = end;
        while (blanks < n && blanks - end < 4 &&
               Erasable(cells[blanks], background)) {
          ++blanks;
        }
        if (blanks - end >= 4 || blanks == n ||
            cells[blanks].attribute != attribute) {
          break;
        }
        end = blanks;
      }
      const auto index = static_cast<std::int16_t>(plan.count++);
      plan.runs[index] = {static_cast<std::int16_t>(row),
                          static_cast<std::int16_t>(i + 1),
                          static_cast<std::int16_t>(end), -1};
      if (plan.first[attribute] < 0) {
        plan.first[attribute] = index;
        plan.order[plan.colours++] = attribute;
      } else {
        plan.runs[plan.last[attribute]].next = index;
      }
      plan.last[attribute] = index;
      i = end;
    }
  }
  return true;
}

// The screen drawn on a clear terminal: the clear in the background most
// blanks have, then colour by colour, so that each colour is set once; the
// clear sets the first, and the colours the cursor waits in come last.
void Renderer::Repaint(std::string& out, const Screen& screen,
                       const ClearPlan& clear) {
  const int background = clear.background;
  auto attribute = static_cast<std::uint8_t>(kStartAttribute | background << 4);
  ColourRuns plan;
  if (PlanRuns(screen, clear, plan)) {
    if (screen.cursor_shape() != CursorShape::kHidden && plan.colours > 1) {
      auto* waiting =
          std::find(plan.order.begin(), plan.order.begin() + plan.colours,
                    screen.attribute());
      if (waiting != plan.order.begin() + plan.colours) {
        std::rotate(waiting, waiting + 1, plan.order.begin() + plan.colours);
      }
    }
    if (plan.colours > 0 && Background(plan.order[0]) == background &&
        !Blinking(plan.order[0])) {
      attribute = plan.order[0];
    }
    const ColourRuns::Run* first =
        plan.colours > 0 ? &plan.runs[plan.first[plan.order[0]]] : nullptr;
    if (!cleared_) {
      ClearAll(out, attribute);
    } else if (first != nullptr) {
      ClearDrawn(out, attribute, first->row, first->from);
    } else {
      ClearDrawn(out, attribute, 1, 1);
    }
    for (int k = 0; k < plan.colours; ++k) {
      const std::uint8_t colour = plan.order[k];
      for (int index = plan.first[colour]; index >= 0;
           index = plan.runs[index].next) {
        const ColourRuns::Run& run = plan.runs[index];
        MoveTo(out, run.row, run.from);
        SetAttribute(out, colour);
        WriteCells(out, &At(screen, run.row, run.from), run.row, run.from,
                   run.to);
      }
    }
    Remember(screen, 1, view_.rows);
    return;
  }
  // Row by row, from the colours of the first cell drawn.
  for (int row = 1; row <= view_.rows; ++row) {
    const Cell* cells = &At(screen, row, 1);
    const Cell* first = std::find_if(
        cells, cells + view_.columns,
        [&](const Cell& cell) { return !Erasable(cell, background); });
    if (first == cells + view_.columns) continue;
    if (Background(first->attribute) == background &&
        !Blinking(first->attribute)) {
      attribute = first->attribute;
    }
    break;
  }
  if (!cleared_) {
    ClearAll(out, attribute);
  } else {
    ClearDrawn(out, attribute, 1, 1);
  }
  for (int row = 1; row <= view_.rows; ++row) {
    if (clear.rows[static_cast<std::size_t>(row - 1)].whole == background) {
      Remember(screen, row, row);
    }
  }
  DrawChanges(out, screen);
}

std::string Renderer::ShapeSequence(CursorShape shape) const {
  const bool half = shape == CursorShape::kHalfBlock;
  if (linux_console_) return half ? "\x1b[?4c" : "\x1b[?2c";
  return half ? "\x1b[1 q" : "\x1b[3 q";
}

// The echo will be drawn in the current colours: have them ready, so a
// typed letter costs one byte.
void Renderer::ParkCursor(std::string& out, const Screen& screen) {
  SetAttribute(out, screen.attribute());
  MoveToScreenCell(out, screen.display_cursor());
}

void Renderer::PlaceVisibleCursor(std::string& out, const Screen& screen) {
  ParkCursor(out, screen);
  if (shape_shown_ != screen.cursor_shape()) {
    out += ShapeSequence(screen.cursor_shape());
    shape_shown_ = screen.cursor_shape();
    shape_changed_ = true;
  }
  if (!cursor_visible_) {
    out += "\x1b[?25h";
    cursor_visible_ = true;
  }
}

void Renderer::SendBells(std::string& out, const Screen& screen) {
  for (; bells_sent_ < screen.bells(); ++bells_sent_) out += '\a';
}

// The frame and the cursor parked where the next echo goes.
void Renderer::DrawFrame(std::string& out, const Screen& screen) {
  if (cleared_) {
    DrawChanges(out, screen);
  } else {
    Repaint(out, screen, PlanClear(screen));
  }
  if (screen.cursor_shape() != CursorShape::kHidden) ParkCursor(out, screen);
}

// Cells the terminal does not show as the screen has them.
int Renderer::ChangedCells(const Screen& screen) const {
  int changed = 0;
  for (int row = 1; row <= view_.rows; ++row) {
    if (RowShown(screen, row)) continue;
    const Cell* cells = &At(screen, row, 1);
    const Cell* shown = shown_[row - 1].data();
    for (int i = 0; i < view_.columns; ++i) {
      changed += LookAlike(shown[i], cells[i]) ? 0 : 1;
    }
  }
  return changed;
}

void Renderer::DrawScreen(std::string& out, const Screen& screen,
                          bool last_frame) {
  const bool want_visible = screen.cursor_shape() != CursorShape::kHidden;
  if (cursor_visible_ && !want_visible && !last_frame) {
    out += "\x1b[?25l";
    cursor_visible_ = false;
  }
  view_ = ViewFor(screen.display_cursor(), rows_, columns_);
  std::string changes;
  if (!cleared_) {
    changes.reserve(1024);  // a whole paint: about 500 bytes
    DrawFrame(changes, screen);
  } else if (FirstChangedRow(screen) > view_.rows) {
    // No cell changed: a move of the cursor at most, never shorter after a
    // clear.
    if (want_visible) ParkCursor(changes, screen);
  } else if (!DrawSmallChange(changes, screen)) {
    // The changes, or a clear and repaint, whichever is shorter; the diff
    // on a tie. The count of changed cells against the cells a repaint
    // draws picks the one drawn first; the other is drawn only where it
    // can be shorter, and given up as soon as it is not.
    const ClearPlan clear = PlanClear(screen);
    const int cells_left = clear.cells_left;
    DrawState before;
    SaveState(before, 1, view_.rows);
    if (ChangedCells(screen) <= cells_left) {
      DrawFrame(changes, screen);
      // A clear and repaint costs CSI H CSI J and a byte a cell left.
      if (changes.size() > 6 + static_cast<std::size_t>(cells_left)) {
        DrawState after_changes;
        SaveState(after_changes, 1, view_.rows);
        RestoreState(before);
        std::string repaint;
        Repaint(repaint, screen, clear);
        if (want_visible) ParkCursor(repaint, screen);
        if (changes.size() <= repaint.size()) {
          RestoreState(after_changes);
        } else {
          changes = std::move(repaint);
        }
      }
    } else {
      Repaint(changes, screen, clear);
      if (want_visible) ParkCursor(changes, screen);
      DrawState after_repaint;
      SaveState(after_repaint, 1, view_.rows);
      RestoreState(before);
      std::string diff;
      give_up_after_ = changes.size();
      DrawFrame(diff, screen);
      give_up_after_ = std::string::npos;
      if (diff.size() <= changes.size()) {
        changes = std::move(diff);
      } else {
        RestoreState(after_repaint);
      }
    }
  }
  if (out.empty()) {
    out = std::move(changes);
  } else {
    out += changes;
  }
  if (want_visible) PlaceVisibleCursor(out, screen);
}

// A change of a few cells, as a typed key or its erasure makes: its diff
// alone when that comes to three bytes or fewer, which no clear undercuts
// (CSI J from home is the shortest), so no repaint is planned or weighed.
// False, with nothing drawn, otherwise.
bool Renderer::DrawSmallChange(std::string& changes, const Screen& screen) {
  constexpr int kFewCells = 3;
  constexpr std::size_t kShortestClear = 3;
  if (ChangedCells(screen) > kFewCells) return false;
  DrawState before;
  SaveState(before, 1, view_.rows);
  DrawFrame(changes, screen);
  if (changes.size() <= kShortestClear) return true;
  RestoreState(before);
  changes.clear();
  return false;
}

std::string Renderer::Render(const Screen& screen) {
  return RenderFrame(screen, /*last_frame=*/false);
}

std::string Renderer::RenderFrame(const Screen& screen, bool last_frame) {
  std::string out;
  // A report or "*Break*" stands on the terminal after output went
  // through: drawing again could cover it or move the cursor from its end.
  if (!wrote_through_ && (cleared_ || screen.clears() > 0)) {
    DrawScreen(out, screen, last_frame);
  }
  SendBells(out, screen);
  return out;
}

std::string Renderer::WriteThrough(const Screen& screen, ScreenPosition at,
                                   std::string_view bytes) {
  std::string out = Render(screen);
  // Later output through goes on where the earlier one stopped.
  if (cleared_ && !wrote_through_) {
    MoveToScreenCell(out, at);
    through_row_ = cursor_row_;
    through_column_ = cursor_column_;
  }
  out += bytes;
  FollowThrough(bytes);
  cursor_row_ = 0;
  wrote_through_ = true;
  if (!bytes.empty()) through_at_line_start_ = bytes.back() == '\n';
  return out;
}

// Where output through leaves the terminal's cursor, and whether it
// scrolled the terminal, as far as plain text and line ends tell.
void Renderer::FollowThrough(std::string_view bytes) {
  if (through_row_ == 0) return;  // where it started is not known
  const int last_row = std::max(rows_, view_.rows);
  const int last_column = columns_ > 0 ? columns_ : kScreenColumns;
  for (const char byte : bytes) {
    if (byte == '\r') {
      through_column_ = 1;
    } else if (byte == '\n' || through_column_ > last_column) {
      if (byte != '\n') through_column_ = 1;
      if (through_row_ == last_row) {
        through_scrolled_ = true;
      } else {
        ++through_row_;
      }
      if (byte != '\n') ++through_column_;
    } else {
      ++through_column_;
    }
    through_lowest_ = std::max(through_lowest_, through_row_);
  }
}

// The program's end: the last frame, then the shell's prompt at column 1
// below all that the program drew, scrolling the terminal when that row is
// past its last. The blank rows from there down get the terminal's own
// colours back, so that the shell's lines do not sit in the screen's.
std::string Renderer::Finish(const Screen& screen) {
  std::string out = RenderFrame(screen, /*last_frame=*/true);
  if (wrote_through_) {
    if (!through_at_line_start_) {
      out += "\r\n";
      FollowThrough("\r\n");
    }
    FinishAfterThrough(out, screen);
    return out;
  }
  if (!cleared_) return out;
  const int below = std::max(1, RowBelowDrawing(screen) - view_.top);
  const int last_row = std::max(rows_, view_.rows);
  if (below <= last_row) {
    MoveTo(out, below, 1);
    out += kDefaultColoursBelow;
  } else {
    MoveTo(out, last_row, 1);
    out += "\x1b[0m\r\n";
    cursor_row_ = 0;
  }
  sgr_ = kTerminalColours;
  return out;
}

std::string Renderer::Leave(const Screen& screen) {
  std::string out = RenderFrame(screen, /*last_frame=*/true);
  if (!cleared_ || wrote_through_) return out;
  const int below = std::max(1, RowBelowDrawing(screen) - view_.top);
  if (below > std::max(rows_, view_.rows)) return out;
  out +=
      "\x1b"
      "7";
  MoveTo(out, below, 1);
  out += kDefaultColoursBelow;
  out +=
      "\x1b"
      "8";
  cursor_row_ = 0;
  sgr_ = -1;
  return out;
}

// After a report or "*Break*" the screen is not drawn again, but the key
// row still goes off, and the rows below the last words get the terminal's
// colours. Only where output through has not scrolled the terminal are
// its rows known.
void Renderer::FinishAfterThrough(std::string& out, const Screen& screen) {
  if (!cleared_) return;  // nothing drawn: the terminal's rows are its own
  // The terminal's own colours, erasing to the row's end or the screen's.
  const auto give_colours_back = [&](std::string_view erase) {
    out += erase;
    sgr_ = kTerminalColours;
  };
  constexpr std::string_view kToRowEnd = "\x1b[0m\x1b[K";
  if (through_row_ == 0 || through_scrolled_) {
    give_colours_back(kToRowEnd);
    return;
  }
  const int key_row = kKeyRow - view_.top;
  if (key_row > through_lowest_ && key_row <= view_.rows &&
      !RowMatches(screen, key_row)) {
    out +=
        "\x1b"
        "7";
    cursor_row_ = 0;
    sgr_ = -1;
    DrawCells(out, screen, key_row, 1, view_.columns);
    out +=
        "\x1b"
        "8";
    sgr_ = -1;
  }
  for (int row = through_row_; row <= view_.rows; ++row) {
    for (int column = 1; column <= view_.columns; ++column) {
      if (!LookAlike(shown_[row - 1][column - 1], Cell{' ', kStartAttribute})) {
        give_colours_back(kToRowEnd);
        return;
      }
    }
  }
  give_colours_back(kDefaultColoursBelow);
}

// Whether terminal row `row` shows what the screen holds there.
bool Renderer::RowMatches(const Screen& screen, int row) const {
  for (int column = 1; column <= view_.columns; ++column) {
    if (!LookAlike(shown_[row - 1][column - 1], At(screen, row, column))) {
      return false;
    }
  }
  return true;
}

void Renderer::MoveToScreenCell(std::string& out, ScreenPosition at) {
  MoveTo(out, at.row - view_.top,
         std::min(at.column, kScreenColumns) - view_.left);
}

// The row under the lowest one with anything on it, the cursor's included
// once something stands left of it.
int Renderer::RowBelowDrawing(const Screen& screen) const {
  const ScreenPosition cursor = screen.CursorPosition();
  int below = cursor.column > 1 ? cursor.row + 1 : cursor.row;
  for (int row = kScreenRows; row >= below; --row) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      if (!LookAlike(screen.At(row, column), Cell{' ', kStartAttribute})) {
        return row + 1;
      }
    }
  }
  return below;
}

}  // namespace boral
