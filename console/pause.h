// The timed pause that a key cuts short. Time is counted in ticks of the
// PC clock, 54.9 ms apart.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "system/clock.h"
#include "console/keyboard.h"

namespace boral {

inline constexpr std::chrono::microseconds kTick{54'900};

// Ticks that a pause of `seconds` lasts; none for 0, negative counts and
// 131072 seconds or more, which wait for a key alone.
std::optional<std::int64_t> PauseTicks(std::int32_t seconds);

// Waits `seconds` or until input arrives after the pause began; that input
// stays queued for the next question. True when input ended it.
bool Pause(std::int32_t seconds, InputWatch& watch, Clock& clock);

}  // namespace boral
