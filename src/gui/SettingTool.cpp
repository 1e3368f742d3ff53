#include "MainWin.h"
#include "SelMLWin.h"
#include "Shell.h"
#include "WindowFont.h"
#include <QApplication>
#include <QIcon>
#include <cstring>

// SettingTool [ROM]: Qt has taken its own options out of argv by now. The
// path is kept as the bytes it came in, so any name reaches its file.
static bool RomFromArguments(int argc, char *argv[], QByteArray &rom)
{
    bool options = true;
    int paths = 0;
    for (int i = 1; i < argc; ++i) {
        if (options && std::strcmp(argv[i], "--") == 0) {
            options = false;
            continue;
        }
        if (options && argv[i][0] == '-' && argv[i][1] != '\0')
            return false;
        rom = argv[i];
        ++paths;
    }
    return paths <= 1;
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    InstallFontSubstitutes();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/org.mirandol.SettingTool.svg")));
    QApplication::setDesktopFileName(QStringLiteral("org.mirandol.SettingTool"));
    QByteArray rom;
    if (!RomFromArguments(argc, argv, rom)) {
        SetAppTitle(QStringLiteral("SettingTool"));
        ShowMessage(QString::fromUtf8("Usage: SettingTool [ROM]\n"
                                      "Opens the ROM image (.nds) given, or asks for one.\n\n"
                                      "使い方: SettingTool [ROMファイル]\n"
                                      "指定したROMファイル(.nds)を開きます。指定がなければ選択を求めます。"));
        return 2;
    }
    TMain main;
    Main = &main;
    main.CommandLineROM = rom;
    TSelML selML(&main); // hidden until the start-up sequence needs it
    SelML = &selML;
    main.show();
    const int result = app.exec();
    SelML = nullptr;
    Main = nullptr;
    return result;
}
