// What the parts of the channels share among themselves and show nobody
// else: the retry of an interrupted call, the largest file written in
// place, the split of a path.
#pragma once

#include <cerrno>
#include <string>

namespace boral::files {

// Stands for a write that wrote nothing: the disk is full.
inline constexpr int kShortWrite = -1;

// The largest file written in place: its old content is kept in memory
// until the new one stands.
inline constexpr long kMaxInPlaceSize = 1L << 20;

// Makes `call` again while it fails with EINTR: the signal handlers do not
// restart calls, and a signal that matters is noted for the waits anyway.
template <typename Call>
auto Retried(Call call) -> decltype(call()) {
  for (;;) {
    const auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

// "dir/base" split at its last slash; "." for a name without one.
void SplitPath(const std::string& path, std::string& dir, std::string& base);

}  // namespace boral::files
