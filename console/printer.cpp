#include "console/printer.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "console/wait.h"
#include "errors/run_error.h"

namespace boral {
namespace {

struct PrinterFailure {
  int error;
  int run_error;
};

constexpr PrinterFailure kPrinterFailures[] = {
    {0, 24},      {ENODEV, 24}, {ENXIO, 24}, {EBUSY, 24},
    {EAGAIN, 24}, {ENOSPC, 27}, {EIO, 25},
};

constexpr int kDeviceIoError = 57;

}  // namespace

int PrinterRunError(int error) {
  const auto it = std::find_if(
      std::begin(kPrinterFailures), std::end(kPrinterFailures),
      [error](const PrinterFailure& entry) { return entry.error == error; });
  return it == std::end(kPrinterFailures) ? kDeviceIoError : it->run_error;
}

Printer::Printer(std::vector<std::string> devices,
                 std::chrono::milliseconds timeout)
    : devices_(std::move(devices)), timeout_(timeout) {}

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

// False when the printer took nothing in time. A termination signal ends
// the wait at once.
bool Printer::AwaitRoom() {
  const auto deadline = std::chrono::steady_clock::now() + timeout_;
  for (;;) {
    if (EndNoted()) throw EndRequested{};
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fds[2] = {{fd_, POLLOUT, 0}, {SignalNoteFd(), POLLIN, 0}};
    const int ready = poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) throw RunError(PrinterRunError(errno));
    if (ready > 0 && fds[0].revents != 0) return true;
  }
}

void Printer::Print(std::string_view bytes) {
  if (fd_ < 0) Open();
  while (!bytes.empty()) {
    const ssize_t n = write(fd_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      if (!AwaitRoom()) throw RunError(PrinterRunError(0));
    } else {
      throw RunError(PrinterRunError(n < 0 ? errno : -1));
    }
  }
}

}  // namespace boral
