#include "MainWin.h"
#include "Platform.h"
#include "SelMLWin.h"
#include "Shell.h"
#include "WindowFont.h"
#include <QApplication>
#include <QIcon>

static const char Usage[] = "Usage: SettingTool [ROM]\n"
                            "Opens the ROM image (.nds) given, or asks for one.\n\n"
                            "使い方: SettingTool [ROMファイル]\n"
                            "指定したROMファイル(.nds)を開きます。指定がなければ選択を求めます。";

enum TCommandLine { clOpen, clHelp, clVersion, clBad };

// SettingTool [ROM]: Qt has taken its own options out by now. The path is
// kept as the system spells it, so any name reaches its file.
static TCommandLine ReadCommandLine(const QList<QByteArray> &args, QByteArray &rom)
{
    bool options = true;
    int paths = 0;
    for (const QByteArray &a : args) {
        if (options && a == "--") {
            options = false;
            continue;
        }
        if (options && a.startsWith('-') && a.size() > 1) {
            if (a == "--help" || a == "-h")
                return clHelp;
            if (a == "--version" || a == "-v")
                return clVersion;
            return clBad;
        }
        rom = a;
        ++paths;
    }
    return paths <= 1 ? clOpen : clBad;
}

int main(int argc, char *argv[])
{
    // A file this program opens must never take the standard streams' numbers.
    PrepareStandardStreams();
    MarkProgramRunning();
    QByteArray rom;
    QString ignored;
    auto answer = [&](TCommandLine asked) {
        const QString text = asked == clHelp ? QString::fromUtf8(Usage) + QLatin1Char('\n')
                                             : QStringLiteral("SettingTool " SETTINGTOOL_VERSION "\n");
        return WriteStandard(1, text, ignored) ? 0 : 1;
    };
    // --help and --version need no window system: they are answered before
    // the application object, which needs a display, is made. (Qt's own
    // options before them come to the same answer once Qt has taken them.)
    const TCommandLine early = ReadCommandLine(NativeArguments(argc, argv), rom);
    if (early == clHelp || early == clVersion)
        return answer(early);
    QApplication app(argc, argv);
    // Before any box: the usage box too is drawn in the windows' faces.
    InstallFontSubstitutes();
    switch (const TCommandLine asked = ReadCommandLine(NativeArguments(argc, argv), rom)) {
    case clHelp:
    case clVersion: return answer(asked);
    case clBad:
        // Where it was started from a terminal, the usage is seen there too.
        WriteStandard(2, QString::fromUtf8(Usage) + QLatin1Char('\n'), ignored);
        SetAppTitle(QStringLiteral("SettingTool"));
        ShowMessage(QString::fromUtf8(Usage));
        return 2;
    case clOpen: break;
    }
    // The drawing for each size; where no SVG engine is at hand, the small ones alone.
    QIcon icon(QStringLiteral(":/icons/org.mirandol.SettingTool.svg"));
    icon.addFile(QStringLiteral(":/icons/16.png"), QSize(16, 16));
    icon.addFile(QStringLiteral(":/icons/32.png"), QSize(32, 32));
    QApplication::setWindowIcon(icon);
    QApplication::setDesktopFileName(QStringLiteral("org.mirandol.SettingTool"));
    TMain main;
    main.CommandLineROM = rom;
    TSelML selML(&main); // hidden until the start-up sequence needs it
    SelML = &selML;
    main.show();
    const int result = app.exec();
    // 0 once a block was shown (Apply, Cancel or the close box after it);
    // 1 after a fatal error or a quit with nothing read.
    const bool read = main.SettingRead.has_value();
    SelML = nullptr;
    return result != 0 ? result : read ? 0 : 1;
}
