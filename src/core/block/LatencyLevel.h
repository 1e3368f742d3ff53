#pragma once
// Latency levels 1 to 4; one step is 79.345703125 ms (325/4096 s).
#include <cstdint>
#include <limits>

// The number of levels: the window's list and the command line's range.
constexpr int LatencyLevelCount = 4;

// A level's item in the lists (the window's, the web page's): its number,
// then LatencyLevelMs of it; bilingual, printf's %d twice.
constexpr char LatencyItemFormat[] = "%d. under %dmsec|%d. %dミリ秒以下";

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

// The list item that a stored level selects when the window shows a block
// (count items): level - 1. A level past the list that still fits a signed
// index (count + 1 to 2^31) selects nothing (-1); 0 (none chosen) and
// levels past 2^31 keep the default, the second item.
constexpr int LatencyListIndex(uint32_t latency, int count)
{
    if (latency == 0 || latency - 1 > uint32_t(std::numeric_limits<int32_t>::max()))
        return 1;
    return int64_t(latency - 1) < count ? int(latency - 1) : -1;
}
static_assert(LatencyListIndex(1, 4) == 0 && LatencyListIndex(4, 4) == 3);
static_assert(LatencyListIndex(0, 4) == 1);
static_assert(LatencyListIndex(5, 4) == -1 && LatencyListIndex(2147483648u, 4) == -1);
static_assert(LatencyListIndex(2147483649u, 4) == 1 && LatencyListIndex(4294967295u, 4) == 1);
