// Grabs the README's pictures from the real windows on Qt's offscreen
// platform: the main window in English and in Japanese, and the language
// dialog. Usage: shots OUTDIR
#include "MainWin.h"
#include "SelMLWin.h"
#include "Shell.h"
#include "WindowFont.h"
#include "_SplitML.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstring>

static QByteArray SampleRom()
{
    QByteArray block(176, '\0');
    std::memcpy(block.data(), "NetworkSetting", 14);
    std::memcpy(block.data() + 16, "mirandol.example.org", 20);
    const uint32_t port = 10020, latency = 2;
    std::memcpy(block.data() + 144, &port, 4); // the machines this runs on are little-endian
    std::memcpy(block.data() + 148, &latency, 4);
    return QByteArray(4096, '\x5a') + block + QByteArray(4096, '\x5a');
}

// Runs the start-up sequence with the language already in force, answering
// the file dialog with the sample ROM, then grabs the main window.
static bool GrabMain(int language, const QString &rom, const QString &out)
{
    MLType = 2;
    MLTypeSet = false;
    SetMLType(language);
    TMain main;
    TSelML selML(&main);
    SelML = &selML;
    main.show();
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (QApplication::activeModalWidget() == main.NDSROMOpenDlg) {
            answer.stop();
            QLineEdit *name = main.NDSROMOpenDlg->findChild<QLineEdit *>("fileNameEdit");
            name->setText(rom);
            QMetaObject::invokeMethod(main.NDSROMOpenDlg, "accept");
        }
    });
    answer.start(10);
    while (main.StartupTimer->isActive() || answer.isActive())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QCoreApplication::processEvents();
    const bool ok = main.grab().save(out);
    SelML = nullptr;
    return ok;
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    InstallFontSubstitutes();
    if (argc != 2) {
        std::fprintf(stderr, "usage: shots OUTDIR\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    QTemporaryDir tmp;
    const QString rom = tmp.filePath("mirandol.nds");
    QFile f(rom);
    if (!f.open(QIODevice::WriteOnly) || f.write(SampleRom()) != SampleRom().size())
        return 1;
    f.close();

    bool ok = GrabMain(0, rom, out + "/main-en.png") && GrabMain(1, rom, out + "/main-ja.png");

    MLType = 2;
    MLTypeSet = false;
    {
        TSelML dialog;
        dialog.show();
        QCoreApplication::processEvents();
        ok = ok && dialog.grab().save(out + "/language-dialog.png");
    }
    std::printf(ok ? "wrote %s/main-en.png, main-ja.png, language-dialog.png\n" : "failed to write into %s\n",
                qPrintable(out));
    return ok ? 0 : 1;
}
