#include "console/pause.h"

namespace boral {

std::optional<std::int64_t> PauseTicks(std::int32_t seconds) {
  if (seconds <= 0 || seconds >= 131072) return std::nullopt;
  // 18.2 ticks a second: 18 per second plus a fifth, rounded with 3 and 4
  // going up.
  const std::int64_t fifths = seconds / 5 + (seconds % 5 >= 3 ? 1 : 0);
  return 18 * static_cast<std::int64_t>(seconds) + fifths;
}

std::optional<Clock::TimePoint> PauseDeadline(std::int32_t seconds,
                                              Clock::TimePoint start) {
  const std::optional<std::int64_t> ticks = PauseTicks(seconds);
  if (!ticks) return std::nullopt;
  return start + std::chrono::duration_cast<Clock::TimePoint::duration>(
                     kTick * *ticks);
}

}  // namespace boral
