// The timed pause that a key cuts short. Time is counted in ticks of the
// PC clock, 54.9 ms apart.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "system/clock.h"

namespace boral {

inline constexpr std::chrono::microseconds kTick{54'900};

// Ticks that a pause of `seconds` lasts; none for 0, negative counts and
// 131072 seconds or more, which wait for a key alone.
std::optional<std::int64_t> PauseTicks(std::int32_t seconds);

// When a pause of `seconds` begun at `start` ends; none: only a key ends it.
std::optional<Clock::TimePoint> PauseDeadline(std::int32_t seconds,
                                              Clock::TimePoint start);

}  // namespace boral
