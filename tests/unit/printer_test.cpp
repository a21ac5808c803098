// Printer echo: what the printer gets for what the screen is given, and
// how the device's failures end the run.
#include "console/printer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "console/text_output.h"
#include "errors/run_error.h"
#include "system/clock.h"
#include "system/signal_note.h"

namespace boral {
namespace {

// Appends every byte it is given, in order, so a case can compare the whole printed stream after
// its output has run.
class RecordingPrinter : public PrinterEcho {
 public:
  void Print(std::string_view bytes) override { printed.append(bytes); }
  std::string printed;
};

// Each case pairs an action on the TextOutput with the exact bytes the printer must receive. After
// "abc" the cursor is at column 4, so a tab writes 5 blanks to reach column 9 and then the 9
// itself. 81 'w's wrap on the screen, but the printer gets only the 81 bytes.
TEST(PrinterEcho, ThePrinterGetsWhatTheScreenTookAsTextOrControlCodes) {
  const struct {
    const char* name;
    std::function<void(TextOutput&)> output;
    std::string printed;
  } cases[] = {
      {"a line", [](TextOutput& s) { s.PrintLine("AB"); }, "AB\r\n"},
      {"13 as CR LF, 10 as it is",
       [](TextOutput& s) {
         // 13 reaches the printer as CR LF, and 10 as a lone LF.
         s.PutChar(13);
         s.PutChar(10);
       },
       "\r\n\n"},
      {"9 as its blanks, then 9",
       [](TextOutput& s) { s.PrintInline("abc\tx"); }, "abc     \tx"},
      {"9 on a tab stop writes eight blanks",
       [](TextOutput& s) { s.PutChar(9); }, "        \t"},
      {"a wrap sends no line end",
       [](TextOutput& s) { s.PrintInline(std::string(81, 'w')); },
       std::string(81, 'w')},
      {"control codes as they are",
       [](TextOutput& s) {
         for (int byte : {7, 12, 28, 30}) {
           s.PutChar(static_cast<std::uint8_t>(byte));
         }
       },
       "\x07\x0c\x1c\x1e"},
      {"glyphs are not echoed",
       [](TextOutput& s) {
         // Echo draws on the screen only: even 13 and 9 send nothing to the printer.
         s.Echo('g');
         s.Echo(13);
         s.Echo(9);
       },
       ""},
  };
  // Every case gets its own cleared screen, output and printer, so the column that tab expansion
  // depends on starts at 1 each time.
  for (const auto& c : cases) {
    Screen screen;
    screen.ClearScreen();
    TextOutput text(screen);
    RecordingPrinter printer;
    text.set_printer(&printer);
    c.output(text);
    EXPECT_EQ(printer.printed, c.printed) << c.name;
  }
}

// The screen is updated before the printer is called, so a throwing printer still leaves 'Q' in
// cell (1, 1).
TEST(PrinterEcho, TheScreenHasTakenTheByteBeforeThePrinterFails) {
  struct FailingPrinter : PrinterEcho {
    void Print(std::string_view) override {
      throw RunError(ErrorNumber::kDeviceTimeout);
    }
  } failing;
  Screen screen;
  screen.ClearScreen();
  TextOutput text(screen);
  text.set_printer(&failing);
  EXPECT_THROW(text.PutChar('Q'), RunError);
  EXPECT_EQ(screen.At(1, 1).byte, 'Q');
}

// 0, ENODEV, ENXIO, EBUSY and EAGAIN become a device timeout. ENOSPC becomes out of paper, and EIO
// a device fault. The other listed values, -1 included, become a device I/O error.
TEST(PrinterRunError, MapsTheDevicesFailures) {
  constexpr ErrorNumber kTimeout = ErrorNumber::kDeviceTimeout;
  constexpr ErrorNumber kIo = ErrorNumber::kDeviceIoError;
  const struct {
    int error;
    ErrorNumber run_error;
  } cases[] = {
      {0, kTimeout},
      {ENODEV, kTimeout},
      {ENXIO, kTimeout},
      {EBUSY, kTimeout},
      {EAGAIN, kTimeout},
      {ENOSPC, ErrorNumber::kOutOfPaper},
      {EIO, ErrorNumber::kDeviceFault},
      {EPIPE, kIo},
      {EACCES, kIo},
      {EISDIR, kIo},
      {-1, kIo},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PrinterRunError(c.error), c.run_error) << "errno " << c.error;
  }
}

// Returns the number of a RunError thrown by Print, or nullopt when Print returns normally. Other
// exceptions pass through.
std::optional<ErrorNumber> RunErrorOf(Printer& printer,
                                      std::string_view bytes) {
  try {
    printer.Print(bytes);
  } catch (const RunError& error) {
    return error.number();
  }
  return std::nullopt;
}

// Devices handed in through the seam: a temporary directory for them.
class PrinterDevice : public ::testing::Test {
 protected:
  // mkdtemp replaces the XXXXXX inside the string's own buffer, so the string then names the new
  // directory. A failing ASSERT in SetUp skips the test body.
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "printer_test.XXXXXX")
            .string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  // Removes every name a test may create. Removing a name that is missing just fails and is
  // ignored. The directory goes last because rmdir needs it empty.
  void TearDown() override {
    for (const char* name : {"/lp", "/fifo"}) unlink((dir_ + name).c_str());
    rmdir((dir_ + "/dir").c_str());
    rmdir(dir_.c_str());
  }
  std::string Path(const char* name) const { return dir_ + name; }

  std::string dir_;
  SignalNote note_;
  SteadyClock clock_;
};

// The paths are tried in order: "/missing" does not exist, so "/lp" takes both writes. The inner
// block ends the Printer's life before the file is read back, and the 5 bytes are "AB\r\n"
// followed by "C".
TEST_F(PrinterDevice, TheFirstDeviceThatExistsGetsTheBytes) {
  const int fd = open(Path("/lp").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  close(fd);
  {
    Printer printer(note_, clock_, {Path("/missing"), Path("/lp")});
    printer.Print("AB\r\n");
    printer.Print("C");
  }
  char buffer[16] = {};
  const int in = open(Path("/lp").c_str(), O_RDONLY);
  ASSERT_EQ(read(in, buffer, sizeof buffer), 5);
  close(in);
  EXPECT_EQ(std::string(buffer), "AB\r\nC");
}

TEST_F(PrinterDevice, NoDeviceAndAPrinterThatDoesNotAnswerTimeOut) {
  Printer none(note_, clock_, {Path("/missing"), Path("/missing2")});
  EXPECT_EQ(RunErrorOf(none, "x"), ErrorNumber::kDeviceTimeout) << "no device";

  // A write-only open of a FIFO with no reader fails with ENXIO, which the table above maps to a
  // timeout.
  ASSERT_EQ(mkfifo(Path("/fifo").c_str(), 0600), 0);
  Printer unread(note_, clock_, {Path("/fifo")});
  EXPECT_EQ(RunErrorOf(unread, "x"), ErrorNumber::kDeviceTimeout)
      << "a FIFO with no reader: ENXIO";

  // A reader that never reads: the FIFO fills and the printer stops taking.
  const int reader = open(Path("/fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  Printer stalled(note_, clock_, {Path("/fifo")},
                  std::chrono::milliseconds(50));
  EXPECT_EQ(RunErrorOf(stalled, std::string(1 << 20, 'x')),
            ErrorNumber::kDeviceTimeout);
  close(reader);
}

// A slow printer that keeps taking bytes is answering: the time limit is
// for one wait in which it takes nothing, not for the whole of what it is
// given (here about 0.6 s of printing against a limit of 0.3 s).
TEST_F(PrinterDevice, ASlowPrinterThatKeepsTakingDoesNotTimeOut) {
  // The reader is opened non-blocking so the open does not wait, then F_SETFL with 0 clears
  // O_NONBLOCK.
  ASSERT_EQ(mkfifo(Path("/fifo").c_str(), 0600), 0);
  const int reader = open(Path("/fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(fcntl(reader, F_SETFL, 0), 0);  // its reads wait
  // A writer of the test's own: the reader sees no end of file before the
  // printer's opens, nor after it closes.
  const int keeper = open(Path("/fifo").c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(keeper, 0);
  // 256 KiB in 8 KiB chunks is 32 reads, with 20 ms of sleep after each: about 0.64 s in all. No
  // single wait comes near the 300 ms limit.
  constexpr std::size_t kTotal = 256 * 1024, kChunk = 8 * 1024;
  std::size_t taken = 0;
  std::thread printing([&] {
    char chunk[kChunk];
    while (taken < kTotal) {
      const ssize_t n = read(reader, chunk, sizeof chunk);
      // A read of 0 (end of file) or an error ends the reading thread.
      if (n <= 0) break;
      taken += static_cast<std::size_t>(n);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  std::optional<ErrorNumber> error;
  {
    Printer slow(note_, clock_, {Path("/fifo")},
                 std::chrono::milliseconds(300));
    error = RunErrorOf(slow, std::string(kTotal, 'x'));
  }
  close(keeper);  // the reader ends at the end of file, if not before
  // taken is written only by the thread; join makes its last value visible to the checks below.
  printing.join();
  close(reader);
  EXPECT_EQ(error, std::nullopt);
  EXPECT_EQ(taken, kTotal);
}

TEST_F(PrinterDevice, OtherFailuresMapByTheirErrno) {
  // Writes to /dev/full fail with ENOSPC. The check is skipped where that device cannot be
  // written.
  if (access("/dev/full", W_OK) == 0) {
    Printer full(note_, clock_, {"/dev/full"});
    EXPECT_EQ(RunErrorOf(full, "x"), ErrorNumber::kOutOfPaper)
        << "ENOSPC: out of paper";
  }
  ASSERT_EQ(mkdir(Path("/dir").c_str(), 0700), 0);
  Printer directory(note_, clock_, {Path("/dir")});
  // A directory cannot be opened for writing (EISDIR), which maps to a device I/O error.
  EXPECT_EQ(RunErrorOf(directory, "x"), ErrorNumber::kDeviceIoError);
}

}  // namespace
}  // namespace boral
