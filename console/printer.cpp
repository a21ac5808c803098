// The printer device of printer echo and the run-time errors of its
// failures.
#include "console/printer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "errors/run_error.h"
#include "system/ready.h"

namespace boral {
namespace {

struct PrinterFailure {
  int error;
  ErrorNumber run_error;
};

// 0: no device, or no answer in time.
constexpr PrinterFailure kPrinterFailures[] = {
    {0, ErrorNumber::kDeviceTimeout},
    {ENODEV, ErrorNumber::kDeviceTimeout},
    {ENXIO, ErrorNumber::kDeviceTimeout},
    {EBUSY, ErrorNumber::kDeviceTimeout},
    {EAGAIN, ErrorNumber::kDeviceTimeout},
    {ENOSPC, ErrorNumber::kOutOfPaper},
    {EIO, ErrorNumber::kDeviceFault},
};

}  // namespace

ErrorNumber PrinterRunError(int error) {
  const auto it = std::find_if(
      std::begin(kPrinterFailures), std::end(kPrinterFailures),
      [error](const PrinterFailure& entry) { return entry.error == error; });
  return it == std::end(kPrinterFailures) ? ErrorNumber::kDeviceIoError
                                          : it->run_error;
}

Printer::Printer(SignalNote& note, Clock& clock,
                 std::vector<std::string> devices,
                 std::chrono::milliseconds timeout)
    : note_(note),
      clock_(clock),
      devices_(std::move(devices)),
      timeout_(timeout) {}

Printer::~Printer() {
  if (fd_ >= 0) close(fd_);
}

void Printer::Open() {
  for (const std::string& device : devices_) {
    if (access(device.c_str(), F_OK) != 0) continue;
    fd_ = open(device.c_str(),
               O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_APPEND);
    if (fd_ < 0) throw RunError(PrinterRunError(errno));
    return;
  }
  throw RunError(PrinterRunError(0));
}

// A printer that takes nothing in time does not answer, however slowly it
// took what it took before; a termination signal ends the wait at once.
void Printer::Print(std::string_view bytes) {
  if (fd_ < 0) Open();
  switch (WriteAllSlowly(note_, fd_, bytes, timeout_, clock_)) {
    case Written::kAll:
      return;
    case Written::kEnding:
      throw EndRequested{};
    case Written::kTimedOut:
      throw RunError(PrinterRunError(0));
    case Written::kFailed:
      // A write that took nothing at all is a fault of the device.
      throw RunError(PrinterRunError(errno == 0 ? -1 : errno));
  }
}

}  // namespace boral
