#include "IniFile.h"
#include "Platform.h"
#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>

static const char LanguageKey[] = "system/isJP";
static const char LastFolderKey[] = "files/lastFolder";

QString IniFileNameFor(const QString &programPath)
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

QString IniProgramPath;

QString IniFileName()
{
    return IniFileNameFor(IniProgramPath.isEmpty() ? QCoreApplication::applicationFilePath() : IniProgramPath);
}

QString LoadIniLanguage()
{
    const QSettings ini(IniFileName(), QSettings::IniFormat);
    return ini.value(QLatin1String(LanguageKey)).toString();
}

bool SaveIniLanguage(int32_t code, QString &path)
{
    path = IniFileName();
    QSettings ini(path, QSettings::IniFormat);
    ini.setValue(QLatin1String(LanguageKey), QString::number(code));
    ini.sync();
    return ini.status() == QSettings::NoError;
}

QString LoadLastFolder()
{
    QSettings ini(IniFileName(), QSettings::IniFormat);
    return ini.value(QLatin1String(LastFolderKey)).toString();
}

void SaveLastFolder(const QString &folder)
{
    // Kept with a stored language only: a user who keeps no INI file gets none.
    const QString path = IniFileName();
    if (!QFileInfo::exists(path))
        return;
    QSettings ini(path, QSettings::IniFormat);
    if (ini.value(QLatin1String(LastFolderKey)).toString() != folder)
        ini.setValue(QLatin1String(LastFolderKey), folder);
}
