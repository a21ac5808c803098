// The printer that printer echo writes to: a device opened without
// blocking, whose failures are run-time errors.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "console/text_output.h"
#include "errors/run_error.h"
#include "system/clock.h"
#include "system/signal_note.h"

namespace boral {

// The run-time error a printer failure gives: `error` is the errno, or 0
// for no device or no answer in time.
ErrorNumber PrinterRunError(int error);

class Printer : public PrinterEcho {
 public:
  // The first device of `devices` that exists is opened at the first byte.
  // A printer that takes nothing for `timeout` does not answer.
  Printer(SignalNote& note, Clock& clock,
          std::vector<std::string> devices = {"/dev/lp0", "/dev/usb/lp0"},
          std::chrono::milliseconds timeout = std::chrono::seconds(5));
  ~Printer() override;
  Printer(const Printer&) = delete;
  Printer& operator=(const Printer&) = delete;

  void Print(std::string_view bytes) override;

 private:
  void Open();

  SignalNote& note_;
  Clock& clock_;
  std::vector<std::string> devices_;
  std::chrono::milliseconds timeout_;
  int fd_ = -1;
};

}  // namespace boral
