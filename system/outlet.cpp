// Writing to a descriptor that may stall, and our own non-blocking open
// of standard input and output.
#include "system/outlet.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "system/fd_path.h"
#include "system/ready.h"

namespace boral {

void Outlet::Write(std::string_view bytes) {
  while (fd_ >= 0 && !abandoned_ && !bytes.empty()) {
    const bool ending = note_.ending();
    if (ending && !last_words_until_) {
      last_words_until_ = clock_.Now() + kLastWords;
    }
    switch (WriteAll(note_, fd_, bytes, last_words_until_, clock_, !ending)) {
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

int OpenOwnDescription(int fd, int access) {
  struct stat before {};
  if (fstat(fd, &before) != 0) return fd;
  if (!S_ISFIFO(before.st_mode) && !S_ISCHR(before.st_mode)) return fd;
  const std::string path = FdPath(fd);
  const int own =
      open(path.c_str(), access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (own < 0) return fd;
  struct stat after {};
  if (fstat(own, &after) != 0 || after.st_dev != before.st_dev ||
      after.st_ino != before.st_ino || after.st_rdev != before.st_rdev) {
    close(own);
    return fd;
  }
  return own;
}

void CloseOwnDescription(int own, int fd) {
  if (own != fd && own >= 0) close(own);
}

}  // namespace boral
