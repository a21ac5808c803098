#include "system/outlet.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "system/ready.h"
#include "system/signal_note.h"

namespace boral {

void Outlet::Write(std::string_view bytes) {
  while (fd_ >= 0 && !abandoned_ && !bytes.empty()) {
    const bool ending = EndNoted();
    if (ending && !last_words_until_) {
      last_words_until_ = clock_.Now() + kLastWords;
    }
    switch (WriteAll(fd_, bytes, last_words_until_, clock_, !ending)) {
      case Written::kAll:
        return;
      case Written::kEnding:
        continue;  // the ending's own last words still have their while
      case Written::kTimedOut:
        abandoned_ = true;
        return;
      case Written::kFailed:
        return;  // the reader is gone
    }
  }
}

int OpenStandardOutput() {
  struct stat before {};
  if (fstat(STDOUT_FILENO, &before) != 0) return STDOUT_FILENO;
  if (!S_ISFIFO(before.st_mode) && !S_ISCHR(before.st_mode)) {
    return STDOUT_FILENO;
  }
  const int fd = open("/proc/self/fd/1",
                      O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return STDOUT_FILENO;
  struct stat after {};
  if (fstat(fd, &after) != 0 || after.st_dev != before.st_dev ||
      after.st_ino != before.st_ino || after.st_rdev != before.st_rdev) {
    close(fd);
    return STDOUT_FILENO;
  }
  return fd;
}

void CloseStandardOutput(int fd) {
  if (fd > STDERR_FILENO) close(fd);
}

}  // namespace boral
