// File operations that a test can make fail by name: before each call of
// the channels' own (every operation but the lock's pause, the listing and
// Close), `Intercept` is asked with the call's name; the call fails with
// the errno it returns, or is made for real on 0.
#pragma once

#include <cerrno>

#include "files/channels.h"

namespace boral::testing {

// Each override forwards to the FileOps method of the same name with its arguments unchanged,
// wrapped in Run under a string equal to the method's name. A subclass's Intercept can then count
// or fail calls by that name, as InterruptingOps in the channels tests does with these exact
// strings.
class InterceptedOps : public FileOps {
 public:
  int OpenAt(int d, const char* p, int f, mode_t m) override {
    return Run("OpenAt", [&] { return FileOps::OpenAt(d, p, f, m); });
  }
  int FstatAt(int d, const char* p, struct stat* i, int f) override {
    return Run("FstatAt", [&] { return FileOps::FstatAt(d, p, i, f); });
  }
  ssize_t ReadLinkAt(int d, const char* p, char* b, size_t s) override {
    return Run("ReadLinkAt", [&] { return FileOps::ReadLinkAt(d, p, b, s); });
  }
  int ClearNonBlocking(int fd) override {
    return Run("ClearNonBlocking",
               [&] { return FileOps::ClearNonBlocking(fd); });
  }
  ssize_t Write(int fd, const void* d, size_t s) override {
    return Run("Write", [&] { return FileOps::Write(fd, d, s); });
  }
  ssize_t Pread(int fd, void* d, size_t s, off_t o) override {
    return Run("Pread", [&] { return FileOps::Pread(fd, d, s, o); });
  }
  ssize_t Pwrite(int fd, const void* d, size_t s, off_t o) override {
    return Run("Pwrite", [&] { return FileOps::Pwrite(fd, d, s, o); });
  }
  int Fallocate(int fd, int m, off_t o, off_t l) override {
    return Run("Fallocate", [&] { return FileOps::Fallocate(fd, m, o, l); });
  }
  int LinkUnnamed(int fd, int d, const char* n) override {
    return Run("LinkUnnamed", [&] { return FileOps::LinkUnnamed(fd, d, n); });
  }
  int Fsync(int fd) override {
    return Run("Fsync", [&] { return FileOps::Fsync(fd); });
  }
  int Ftruncate(int fd, off_t l) override {
    return Run("Ftruncate", [&] { return FileOps::Ftruncate(fd, l); });
  }
  int Fchmod(int fd, mode_t m) override {
    return Run("Fchmod", [&] { return FileOps::Fchmod(fd, m); });
  }
  int Fchown(int fd, uid_t o, gid_t g) override {
    return Run("Fchown", [&] { return FileOps::Fchown(fd, o, g); });
  }
  int RenameAt(int a, const char* b, int c, const char* d) override {
    return Run("RenameAt", [&] { return FileOps::RenameAt(a, b, c, d); });
  }
  int UnlinkAt(int d, const char* n) override {
    return Run("UnlinkAt", [&] { return FileOps::UnlinkAt(d, n); });
  }
  ssize_t ListXattr(int fd, char* l, size_t s) override {
    return Run("ListXattr", [&] { return FileOps::ListXattr(fd, l, s); });
  }
  ssize_t GetXattr(int fd, const char* n, void* v, size_t s) override {
    return Run("GetXattr", [&] { return FileOps::GetXattr(fd, n, v, s); });
  }
  int SetXattr(int fd, const char* n, const void* v, size_t s) override {
    return Run("SetXattr", [&] { return FileOps::SetXattr(fd, n, v, s); });
  }
  int RemoveXattr(int fd, const char* n) override {
    return Run("RemoveXattr", [&] { return FileOps::RemoveXattr(fd, n); });
  }
  int TryLock(int fd) override {
    return Run("TryLock", [&] { return FileOps::TryLock(fd); });
  }

 protected:
  // The errno the call named `call` fails with; 0: it is made.
  virtual int Intercept(const char* call) = 0;

 private:
  // Run's return type follows the wrapped call, so one template serves both the int and the
  // ssize_t overrides, and the -1 below converts to either.
  template <typename Real>
  auto Run(const char* call, Real real) -> decltype(real()) {
    // Intercept is asked before the real call, so a failed try never reaches the file system:
    // nothing is opened, written, linked or renamed on that try.
    if (const int error = Intercept(call); error != 0) {
      // errno is set last, with no call made after it, so the caller reads exactly the chosen
      // error, as a failed system call would leave it.
      errno = error;
      return -1;
    }
    // On 0 the real call's own result and errno stand. The lambdas capture the override's
    // arguments by reference, which holds because they run inside that override's call.
    return real();
  }
};

}  // namespace boral::testing
