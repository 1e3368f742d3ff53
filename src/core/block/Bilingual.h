#pragma once
// Bilingual texts, "English|日本語": the one place that splits them, for
// every face and in either form a face keeps its text (UTF-8 in the core
// and the page, UTF-16 in Qt's strings). "|" is never part of a multibyte
// character in either form, so the split never lands inside one.
#include <string_view>

// The languages of the texts, in the order of their halves.
enum class TLanguage { English, Japanese };

// The half of text before its first "|" (English) or after it (Japanese):
// true. A text without one is no bilingual text: false,
// and out is text whole.
template <class C>
constexpr bool BilingualHalf(std::basic_string_view<C> text, TLanguage language, std::basic_string_view<C> &out)
{
    const size_t bar = text.find(C('|'));
    if (bar == std::basic_string_view<C>::npos) {
        out = text;
        return false;
    }
    out = language == TLanguage::Japanese ? text.substr(bar + 1) : text.substr(0, bar);
    return true;
}
