/*
 * Turns latency levels and their millisecond bands into English or Japanese text. Each template
 * holds both languages, and Filled puts the numbers into the half asked for. The numbers come from
 * LatencyBand and LatencyLevelCount, so the wording follows the table in the header, and nothing
 * is kept between calls.
 */
#include "LatencyLevel.h"
#include "BlockFault.h"

namespace {
// Each {n} of one half of format filled with the n-th argument (1 to 3).
std::string Filled(const char *bilingual, TLanguage language, int64_t a, int64_t b = 0, int64_t c = 0)
{
    const std::string format = TextHalf(bilingual, language);
    std::string out;
    for (size_t i = 0; i < format.size(); ++i) {
        // A brace that does not open a full {1} to {3} is copied as it stands.
        if (format[i] == '{' && i + 2 < format.size() && format[i + 2] == '}' && format[i + 1] >= '1' &&
            format[i + 1] <= '3') {
            const int64_t args[] = {a, b, c};
            out += std::to_string(args[format[i + 1] - '1']);
            // With the loop's own step this passes the three characters of {n}.
            i += 2;
        } else {
            out += format[i];
        }
    }
    return out;
}
} // namespace

std::string LatencyBandText(uint32_t level, TLanguage language)
{
    const TLatencyBand band = LatencyBand(level);
    if (band.FromMs < 0)
        return level == 0 ? TextHalf("0 (none chosen)|0（未選択）", language)
                          : Filled("{1} (not a level)|{1}（レベルではありません）", language, level);
    // Only the last level has no upper end: level 4 starts at 239.
    if (band.ToMs < 0)
        return Filled("{1} ({2}msec or more)|{1}（{2}ミリ秒以上）", language, level, band.FromMs);
    return Filled("{1} ({2}-{3}msec)|{1}（{2}〜{3}ミリ秒）", language, level, band.FromMs, band.ToMs);
}

std::string LatencyLevelChoices(TLanguage language, bool orLast)
{
    const std::string comma = TextHalf(", |、", language);
    std::string out = "1";
    for (int k = 2; k <= LatencyLevelCount; ++k)
        out += (orLast && k == LatencyLevelCount ? TextHalf(" or |または", language) : comma) + std::to_string(k);
    return out;
}

std::string LatencyLevelRange(TLanguage language) { return Filled("{1}-{2}|{1}〜{2}", language, 1, LatencyLevelCount); }
