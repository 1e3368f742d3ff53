#pragma once
// Latency levels 1 to 4; one step is 79.345703125 ms (325/4096 s).
#include <cstdint>

// The integer part of k steps in ms: 79, 158, 238, 317 for k = 1..4.
constexpr int64_t LatencyLevelMs(int64_t k) { return k * 325000 / 4096; }

// The level index (level - 1) for an average round trip in ms: the integer
// part of averageMs / 79.345703125, capped at count - 1.
constexpr int LatencyLevelIndex(uint32_t averageMs, int count)
{
    const int64_t index = int64_t(averageMs) * 4096 / 325000;
    return index >= count ? count - 1 : int(index);
}
static_assert(LatencyLevelMs(1) == 79 && LatencyLevelMs(2) == 158 && LatencyLevelMs(3) == 238 && LatencyLevelMs(4) == 317);
static_assert(LatencyLevelIndex(79, 4) == 0 && LatencyLevelIndex(80, 4) == 1);
static_assert(LatencyLevelIndex(158, 4) == 1 && LatencyLevelIndex(159, 4) == 2);
static_assert(LatencyLevelIndex(238, 4) == 2 && LatencyLevelIndex(239, 4) == 3);
static_assert(LatencyLevelIndex(100000, 4) == 3);
