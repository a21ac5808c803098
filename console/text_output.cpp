// The program's text onto the screen or into the plain transcript, with
// printer echo.
#include "console/text_output.h"

namespace boral {

void LineWriter::Put(std::uint8_t byte) {
  if (byte == '\r' || byte == '\n') {
    line_ += "\r\n";
    row_.clear();
    column_ = 1;
    // Held until the program waits or ends: one write for all of it. Input
    // that never makes it wait still sees its transcript go out.
    if (line_.size() >= kHeldAtMost) Flush();
    return;
  }
  const std::size_t before = line_.size();
  if (charset_ && byte >= 127) {
    AppendGlyph(line_, byte, *charset_);
  } else {
    line_ += static_cast<char>(byte);
  }
  if (charset_) row_.append(line_, before);
  if (byte == 9) {
    do ++column_;
    while (!IsTabStop(column_));
  } else if (byte == 11 || byte == 12) {
    column_ = 1;
  } else {
    ++column_;
  }
}

void LineWriter::Flush() {
  if (line_.empty()) return;
  write_(line_);
  line_.clear();
}

void TextOutput::ShowTyping(std::string_view line, std::size_t position,
                            bool bell) {
  if (bell) writer_->PutForTerminal("\a");
  writer_->PutForTerminal(typing_echo_->Show(line, position));
}

void TextOutput::ShowTypingAgain() {
  if (!typing_echo_->typing()) return;
  // The shell leaves its cursor at the start of a row; a continue from
  // elsewhere finds it on the typed row, which is then written over.
  writer_->PutForTerminal("\r");
  writer_->PutForTerminal(writer_->row());
  writer_->PutForTerminal(typing_echo_->ShowAgain());
}

void TextOutput::SendKeptBytes() {
  const std::string bytes = screen_.TakePrinterBytes();
  if (!bytes.empty()) printer_->Print(bytes);
}

void TextOutput::PrintInline(std::string_view text) {
  if (!writer_) {
    screen_.PrintInline(text);
    SendToPrinter();
    return;
  }
  screen_.FirstOperation();
  if (text.empty()) return;
  if (StartsOnNextRow(writer_->column(), text.size())) writer_->Put('\r');
  for (char byte : text) writer_->Put(static_cast<std::uint8_t>(byte));
}

void TextOutput::PrintLine(std::string_view text) {
  PrintInline(text);
  PutChar('\r');
}

void TextOutput::PutChar(std::uint8_t byte) {
  if (!writer_) {
    screen_.PutChar(byte, false);
    SendToPrinter();
    return;
  }
  screen_.FirstOperation();
  if (typing_echo_ && (byte == '\r' || byte == '\n')) typing_echo_->Stop();
  writer_->Put(byte);
}

}  // namespace boral
