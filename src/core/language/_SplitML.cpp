#include "_SplitML.h"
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
    if (!MLTypeSet)
        return;
    QString path;
    if (!SaveIniLanguage(MLType, path))
        throw EFileError(GetMLStr(QStringLiteral("Cannot write the language setting to \"%1\": the file or its folder is not writable."
                                                 "|言語設定を\"%1\"に書き込めません。ファイルかフォルダに書き込めません。"))
                             .arg(path));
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

QString GetMLStr(const QString &text)
{
    LoadMLType();
    if (!MLTypeSet) {
        MLFatal(QStringLiteral("FatalError: MLType no set."));
        return QString();
    }
    // The text is held as Unicode, so the search never lands inside a
    // double-byte character.
    const qsizetype sep = text.indexOf(QLatin1Char('|'));
    if (sep < 0) {
        MLFatal(QStringLiteral("FatalError: GetMLStr(") + text + QStringLiteral("); is not sepchar."));
        return QString();
    }
    if (MLType == 0)
        return text.left(sep);
    if (MLType == 1)
        return text.mid(sep + 1);
    MLFatal(QStringLiteral("FatalError: MLType=") + QString::number(MLType) + QStringLiteral(" is not defined."));
    return QString();
}

QString FirstMLHalf(const QString &text)
{
    const qsizetype sep = text.indexOf(QLatin1Char('|'));
    return sep < 0 ? text : text.left(sep);
}
