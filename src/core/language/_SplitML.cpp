#include "_SplitML.h"
#include "AppError.h"
#include "IntConv.h"
#include "Platform.h"
#include "Shell.h"
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

int32_t MLType = 2;
bool MLTypeSet = false;

static const char IniKey[] = "system/isJP";
static const char LastFolderKey[] = "files/lastFolder";

static void MLFatal(const QString &message)
{
    ShowMessage(message);
    RequestQuit();
}

QString MLIniFileNameFor(const QString &programPath)
{
    const QFileInfo program(programPath);
    QString name = program.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0)
        name.truncate(dot);
    name += QStringLiteral(".ini");
    // Beside the program wherever that can serve, so a portable copy and the
    // files it stored keep working. An installed copy keeps it in the
    // user's own settings, also when run by an administrator who could
    // write the program's folder: a file there would force one language on
    // every user, and no package owns it.
    const QString folder = program.absolutePath();
    const QString beside = folder + QLatin1Char('/') + name;
    if (!IsInstalledProgramFolder(folder) && (QFileInfo::exists(beside) || FolderIsWritable(folder)))
        return beside;
    return UserSettingsFolder() + QLatin1Char('/') + name;
}

QString MLProgramPath;

QString MLIniFileName()
{
    return MLIniFileNameFor(MLProgramPath.isEmpty() ? QCoreApplication::applicationFilePath() : MLProgramPath);
}

void LoadMLType()
{
    if (MLTypeSet)
        return;
    {
        // Opened for this one read and released at once: nothing is cached.
        QSettings ini(MLIniFileName(), QSettings::IniFormat);
        MLType = StrToIntDef(ini.value(QLatin1String(IniKey)).toString(), MLType);
    }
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
    const QString path = MLIniFileName();
    QSettings ini(path, QSettings::IniFormat);
    ini.setValue(QLatin1String(IniKey), QString::number(MLType));
    ini.sync();
    if (ini.status() != QSettings::NoError)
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

QString LoadMLLastFolder()
{
    QSettings ini(MLIniFileName(), QSettings::IniFormat);
    return ini.value(QLatin1String(LastFolderKey)).toString();
}

void SaveMLLastFolder(const QString &folder)
{
    // Kept with a stored language only: a user who keeps no INI file gets none.
    const QString path = MLIniFileName();
    if (!QFileInfo::exists(path))
        return;
    QSettings ini(path, QSettings::IniFormat);
    if (ini.value(QLatin1String(LastFolderKey)).toString() != folder)
        ini.setValue(QLatin1String(LastFolderKey), folder);
}
