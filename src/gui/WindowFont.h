#pragma once
#include <QFont>
#include <QLabel>
#include <QWidget>

// The windows ask for this family; where it is missing, Qt takes the first
// installed Japanese gothic from the substitutes: its Latin name, then the
// Japanese UI fonts of Windows, then IPAPGothic (metric-compatible) and the
// other gothics of Linux.
inline const char *WindowFontFamily() { return "ＭＳ Ｐゴシック"; }

inline void InstallFontSubstitutes()
{
    QFont::insertSubstitutions(QString::fromUtf8(WindowFontFamily()),
                               {QStringLiteral("MS PGothic"), QStringLiteral("Yu Gothic UI"),
                                QStringLiteral("Meiryo UI"), QStringLiteral("MS UI Gothic"),
                                QStringLiteral("IPAPGothic"), QStringLiteral("IPAGothic"), QStringLiteral("VL PGothic"),
                                QStringLiteral("Noto Sans CJK JP"), QStringLiteral("TakaoPGothic")});
}

// Designer forms hold the family; sizes there are in points, the windows want 12 pixels.
constexpr int WindowFontPixels = 12;

inline void UseWindowFont(QWidget *window)
{
    QFont f(QString::fromUtf8(WindowFontFamily()));
    f.setPixelSize(WindowFontPixels);
    window->setFont(f);
}

// The message boxes' face. In Japanese the windows' gothic, whose backslash
// is drawn ¥ as a Japanese user expects; in English (and until the language
// is known) a sans face at the same size whose backslash is a backslash
// (Windows' own interface faces, else the common ones of Linux), so that a
// path in an English box reads as one.
inline void UseBoxFont(QWidget *box, bool japanese)
{
    if (japanese)
        return UseWindowFont(box);
    QFont f;
    f.setFamilies({QStringLiteral("Segoe UI"), QStringLiteral("Tahoma"), QStringLiteral("Microsoft Sans Serif"),
                   QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans"), QStringLiteral("Liberation Sans"),
                   QStringLiteral("Nimbus Sans")});
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(WindowFontPixels);
    box->setFont(f);
}

// Labels fit their text, keeping their top-left corner, as the forms' labels
// did where they were drawn: the widths in the forms are those of the
// original font, and a text must never be cut.
inline void AutoSizeLabels(QWidget *window)
{
    for (QLabel *label : window->findChildren<QLabel *>())
        label->resize(label->sizeHint());
}
