// What the parts of the channels share among themselves and show nobody
// else: the retry of an interrupted call, the shape of a temporary file's
// name.
#pragma once

#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>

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

// ".NAME." before the random letters of a temporary file of `name`.
std::string TempStem(const std::string& name);
// Whether `entry` is a temporary file name of the stem's file.
bool IsTempOf(const std::string& entry, const std::string& stem);
// A fresh temporary name for the stem, drawn with `next`.
template <typename Random>
std::string TempName(const std::string& stem, Random& next);

inline constexpr std::size_t kTempSuffixLength = 6;
inline constexpr std::string_view kTempLetters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

template <typename Random>
std::string TempName(const std::string& stem, Random& next) {
  std::string name = stem;
  for (std::size_t i = 0; i < kTempSuffixLength; ++i) {
    name += kTempLetters[next() % kTempLetters.size()];
  }
  return name;
}

// "dir/base" split at its last slash; "." for a name without one.
void SplitPath(const std::string& path, std::string& dir, std::string& base);

}  // namespace boral::files
