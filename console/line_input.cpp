// Line input: the prompt, the echo of the typed line, the answer parsed.
#include "console/line_input.h"

#include "errors/run_error.h"

namespace boral {
namespace {

constexpr std::string_view kRedoFromStart = "Redo from start";

}  // namespace

LineInput::LineInput(TextOutput& out, KeySource& keys, bool show_cursor)
    : out_(out),
      screen_(out.screen()),
      keys_(keys),
      show_cursor_(show_cursor) {}

std::string LineInput::InputAnswer(std::string_view prompt,
                                   bool question_mark) {
  for (;;) {
    WriteOut(prompt);
    if (question_mark) WriteOut("? ");
    std::string line = EditLine();
    if (auto answer = ParseAnswer(line)) return *std::move(answer);
    out_.PutChar('\r');
    WriteOut(kRedoFromStart);
    out_.PutChar('\r');
  }
}

void LineInput::WriteOut(std::string_view text) {
  for (char byte : text) out_.PutChar(static_cast<std::uint8_t>(byte));
}

std::string LineInput::EditLine() {
  state_ = LineState{};
  if (show_cursor_ && screen_.CursorPosition().column > kScreenColumns) {
    // A prompt that ended in column 80: the echo starts on the next row.
    out_.Echo(' ');
    const ScreenPosition after = screen_.CursorPosition();
    screen_.PlaceCursor({after.row, after.column - 1});
  }
  start_ = screen_.CursorPosition();
  if (out_.echoes_typing()) out_.StartTyping();
  scrolls_seen_ = screen_.scrolls();
  screen_.SetCursorShape(CursorShape::kHidden);
  for (;;) {
    if (!state_.group.empty() && !keys_.KeyWaiting()) Draw(TakeGroup(state_));
    if (show_cursor_) {
      screen_.SetCursorShape(state_.insert ? CursorShape::kHalfBlock
                                           : CursorShape::kUnderline);
    }
    const Keystroke key = keys_.NextKey();
    screen_.SetCursorShape(CursorShape::kHidden);
    const EditCommand command = CommandFor(key, keys_.from_keyboard());
    if (command == EditCommand::kType) {
      if (state_.group.size() == kMaxTypeAhead) Draw(TakeGroup(state_));
      state_.group += static_cast<char>(key.code);
      continue;
    }
    Draw(TakeGroup(state_));
    switch (command) {
      case EditCommand::kEnter:
        state_.insert = false;
        EndLine(state_.position);
        return std::move(state_.line);
      case EditCommand::kBreak:
        keys_.DiscardKeys();
        throw BreakKeyPressed{};
      case EditCommand::kToggleKeyRow:
        screen_.ToggleKeyRow();
        break;
      default:
        Draw(ApplyEdit(state_, command));
        break;
    }
  }
}

// Byte `index` of the line is shown `index` cells after the start cell.
ScreenPosition LineInput::CellOf(std::size_t index) const {
  const int linear = (start_.row - 1) * kScreenColumns + (start_.column - 1) +
                     static_cast<int>(index);
  return {linear / kScreenColumns + 1, linear % kScreenColumns + 1};
}

// Writing the echo may scroll the window; the echo moves up with it.
void LineInput::FollowScroll() {
  start_.row -= static_cast<int>(screen_.scrolls() - scrolls_seen_);
  scrolls_seen_ = screen_.scrolls();
}

void LineInput::Draw(const EditEffect& effect) {
  if (out_.echoes_typing()) {
    out_.ShowTyping(state_.line, state_.position, effect.bell);
  }
  if (effect.bell) screen_.Beep();
  if (!show_cursor_) return;  // nobody sees the echo: the cursor stays put
  if (effect.first_changed != EditEffect::npos) {
    Redraw(effect.first_changed, effect.old_length);
  } else {
    PlaceAt(state_.position);
  }
}

void LineInput::Redraw(std::size_t first, std::size_t old_length) {
  screen_.PlaceCursor(CellOf(first));
  const std::string& line = state_.line;
  for (std::size_t i = first; i < line.size(); ++i) {
    out_.Echo(static_cast<std::uint8_t>(line[i]));
    FollowScroll();
  }
  for (std::size_t i = line.size(); i < old_length; ++i) {
    out_.Echo(' ');
    FollowScroll();
  }
  PlaceAt(state_.position);
}

// The cursor never rests past column 80: after a line that ends in column
// 80 it goes on to column 1 of the next row, writing that cell again.
void LineInput::PlaceAt(std::size_t index) {
  const std::string& line = state_.line;
  if (index == line.size() && index > 0 &&
      CellOf(index - 1).column == kScreenColumns) {
    screen_.PlaceCursor({CellOf(index - 1).row, kScreenColumns + 1});
    out_.Echo(' ');
    FollowScroll();
  }
  screen_.PlaceCursor(CellOf(index));
}

// Enter: the cursor visits the end of the line, comes back to where Enter
// was pressed, and a line end follows from there.
void LineInput::EndLine(std::size_t enter_position) {
  if (show_cursor_) {
    PlaceAt(state_.line.size());
    screen_.PlaceCursor(CellOf(enter_position));
  }
  screen_.SetCursorShape(CursorShape::kHidden);
  if (out_.redirected()) {
    // Where typing was shown as typed, the line is there already.
    if (!out_.echoes_typing()) WriteOut(state_.line);
    out_.PutChar('\r');
    if (show_cursor_) out_.Echo('\r');
  } else {
    out_.PutChar('\r');
  }
}

std::optional<std::string> ParseAnswer(std::string_view line) {
  std::size_t i = line.find_first_not_of(' ');
  if (i == std::string_view::npos) return std::string();
  if (line[i] == '"') {
    const std::size_t close = line.find('"', i + 1);
    if (close == std::string_view::npos) return std::string(line.substr(i + 1));
    if (line.find_first_not_of(' ', close + 1) != std::string_view::npos) {
      return std::nullopt;
    }
    return std::string(line.substr(i + 1, close - i - 1));
  }
  const std::size_t comma = line.find(',', i);
  if (comma != std::string_view::npos) return std::nullopt;
  const std::size_t last = line.find_last_not_of(' ');
  return std::string(line.substr(i, last - i + 1));
}

std::string UpperCase(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
  }
  return result;
}

}  // namespace boral
