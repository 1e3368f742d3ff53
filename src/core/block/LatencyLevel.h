#pragma once
// Latency levels 1 to 4; one step is 79.345703125 ms (325/4096 s).
#include "Bilingual.h"
#include <cstdint>
#include <limits>
#include <string>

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
static_assert(LatencyLevelMs(1) == 79 && LatencyLevelMs(2) == 158 && LatencyLevelMs(3) == 238 &&
              LatencyLevelMs(4) == 317);
static_assert(LatencyLevelIndex(79, 4) == 0 && LatencyLevelIndex(80, 4) == 1);
static_assert(LatencyLevelIndex(158, 4) == 1 && LatencyLevelIndex(159, 4) == 2);
static_assert(LatencyLevelIndex(238, 4) == 2 && LatencyLevelIndex(239, 4) == 3);
static_assert(LatencyLevelIndex(100000, 4) == 3);

// The round trips, in whole ms, that a measurement puts in a level: from
// FromMs to ToMs, the last level from FromMs on (ToMs -1). The one table of
// the bands that every face says (ndsnetset's lines and JSON, the page's
// note); a level outside 1 to LatencyLevelCount has none (FromMs -1).
struct TLatencyBand {
    int64_t FromMs = -1;
    int64_t ToMs = -1;
};
constexpr TLatencyBand LatencyBand(uint32_t level)
{
    if (level < 1 || level > uint32_t(LatencyLevelCount))
        return {};
    return {level == 1 ? 0 : LatencyLevelMs(level - 1) + 1,
            level < uint32_t(LatencyLevelCount) ? LatencyLevelMs(level) : -1};
}
// The bands follow LatencyLevelIndex: each ms of a band gives its level.
static_assert(LatencyBand(1).FromMs == 0 && LatencyBand(1).ToMs == 79 && LatencyLevelIndex(79, LatencyLevelCount) == 0);
static_assert(LatencyBand(2).FromMs == 80 && LatencyBand(2).ToMs == 158 &&
              LatencyLevelIndex(80, LatencyLevelCount) == 1);
static_assert(LatencyBand(3).FromMs == 159 && LatencyBand(3).ToMs == 238 &&
              LatencyLevelIndex(238, LatencyLevelCount) == 2);
static_assert(LatencyBand(4).FromMs == 239 && LatencyBand(4).ToMs == -1 &&
              LatencyLevelIndex(239, LatencyLevelCount) == 3);
static_assert(LatencyBand(0).FromMs == -1 && LatencyBand(5).FromMs == -1);

// A stored level as ndsnetset and the page's note say it, in half 0
// (English) or 1 (Japanese): "2 (80-158msec)", "4 (239msec or more)", "0
// (none chosen)", "7 (not a level)" (LatencyLevel.cpp).
std::string LatencyBandText(uint32_t level, TLanguage language);
// The levels one may give, "1, 2, 3, 4" ("1、2、3、4"); orLast: the last
// joined by "or" ("1, 2, 3 or 4").
std::string LatencyLevelChoices(TLanguage language, bool orLast);
// The levels as a range, "1-4" ("1〜4").
std::string LatencyLevelRange(TLanguage language);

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
