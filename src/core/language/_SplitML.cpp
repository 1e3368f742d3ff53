/*
 * Keeps the language in force in two globals and cuts "English|Japanese" texts down to it.
 * GetMLStr and MLLanguage load the stored setting on demand, and while MLTypeSet is true the INI
 * file is not read again. Fatal cases show a message and request the program's end, yet still hand
 * the caller a value: an empty string, or English. FaultMessage and FaultReasonText take their
 * language from MLLanguage.
 */
#include "_SplitML.h"
#include "Bilingual.h"
#include "AppError.h"
#include "IniFile.h"
#include "IntConv.h"
#include "Shell.h"

int32_t MLType = 2;
bool MLTypeSet = false;

static void MLFatal(const QString &message)
{
    ShowMessage(message);
    RequestQuit();
}

void LoadMLType()
{
    if (MLTypeSet)
        return;
    MLType = StrToIntDef(LoadIniLanguage(), MLType);
    // A negative value names no language either: taken as set, it would
    // end every start in a fatal error until the file is mended by hand.
    if (MLType < 0 || MLType >= 2)
        MLType = 0;
    else
        MLTypeSet = true;
}

void SaveMLType()
{
    // With no language set nothing is written and no error raised; SaveMLTypeChecked makes that
    // case fatal.
    if (!MLTypeSet)
        return;
    QString path;
    if (!SaveIniLanguage(MLType, path))
        throw EFileError(FileFault(fkLanguageWrite, path));
}

void SaveMLTypeChecked()
{
    if (MLTypeSet)
        SaveMLType();
    else
        MLFatal(QStringLiteral("FatalError: MLType no set."));
}

void SetMLType(int32_t code)
{
    MLType = code;
    // A code of 2 becomes MLType 0 with MLTypeSet false, so the next GetMLStr reads the INI file
    // again.
    if (code >= 2) {
        MLType = 0;
        MLTypeSet = false;
    } else {
        MLTypeSet = true;
    }
}

bool IsMLTypeSet()
{
    if (!MLTypeSet)
        LoadMLType();
    return MLTypeSet;
}

// A text's half by the core's split (Bilingual.h): false where it has no "|".
static bool Half(const QString &text, TLanguage language, QString &out)
{
    std::u16string_view part;
    const bool bilingual = BilingualHalf(
        std::u16string_view(reinterpret_cast<const char16_t *>(text.utf16()), size_t(text.size())), language, part);
    // Copies the characters: part is only a view, and out must outlive text.
    out = QString(reinterpret_cast<const QChar *>(part.data()), qsizetype(part.size()));
    return bilingual;
}

QString GetMLStr(const QString &text)
{
    LoadMLType();
    if (!MLTypeSet) {
        MLFatal(QStringLiteral("FatalError: MLType no set."));
        return QString();
    }
    QString out;
    // Every MLType but 1 takes the English half here; the range is checked afterwards, so with
    // MLType -1 a text lacking "|" is reported first.
    if (!Half(text, MLType == 1 ? TLanguage::Japanese : TLanguage::English, out)) {
        MLFatal(QStringLiteral("FatalError: GetMLStr(") + text + QStringLiteral("); is not sepchar."));
        return QString();
    }
    if (MLType != 0 && MLType != 1) {
        MLFatal(QStringLiteral("FatalError: MLType=") + QString::number(MLType) + QStringLiteral(" is not defined."));
        return QString();
    }
    return out;
}

TLanguage MLLanguage()
{
    // GetMLStr's rules, its fatal errors too, with no text to split.
    LoadMLType();
    if (!MLTypeSet)
        MLFatal(QStringLiteral("FatalError: MLType no set."));
    else if (MLType != 0 && MLType != 1)
        MLFatal(QStringLiteral("FatalError: MLType=") + QString::number(MLType) + QStringLiteral(" is not defined."));
    return MLType == 1 ? TLanguage::Japanese : TLanguage::English;
}

QString FaultMessage(const TFault &fault) { return QString::fromStdString(FaultText(fault, MLLanguage())); }

QString FaultReasonText(const TFault &fault) { return QString::fromStdString(FaultReason(fault, MLLanguage())); }

QString FirstMLHalf(const QString &text)
{
    QString out;
    Half(text, TLanguage::English, out);
    return out;
}
