#pragma once
// The program's windows as the entry makes them, and the reset of the
// process-wide state between window tests.
#include "DialogAnswerer.h"
#include "IniFile.h"
#include "MainWin.h"
#include "ShellGui.h"
#include "NetworkSetting.h"
#include "SelMLWin.h"
#include "Shell.h"
#include "WindowFont.h"
#include "_SplitML.h"
#include <QComboBox>
#include <QDir>
#include <QDateTime>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>
#include <QProgressBar>
#include <QPushButton>
#include <memory>

// The tests answer Qt's own file dialog; the system's (Windows) would wait
// for a person.
inline void UseQtsOwnDialogs() { QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs); }
Q_COREAPP_STARTUP_FUNCTION(UseQtsOwnDialogs)

// A test's runs on two platforms may run at once (ctest -j): each keeps
// its INI file of its own beside the test ("tst_apply-xcb.ini"), as a
// program of that name would. A script that runs a test binary beside
// ctest's own run of it names its runs apart (TEST_INI_TAG).
inline void OwnIniPerPlatform()
{
    QString tag = qEnvironmentVariable("QT_QPA_PLATFORM");
    if (qEnvironmentVariableIsSet("TEST_INI_TAG"))
        tag += QLatin1Char('-') + qEnvironmentVariable("TEST_INI_TAG");
    if (!tag.isEmpty())
        IniProgramPath = QCoreApplication::applicationFilePath() + QLatin1Char('-') + tag;
}
Q_COREAPP_STARTUP_FUNCTION(OwnIniPerPlatform)

inline void ResetProgramState()
{
    QFile::remove(IniFileName());
    MLType = 2;
    MLTypeSet = false;
    if (QuitRequested()) {
        // A quit request marks the event loop to end, and every modal loop
        // after it returns at once; a pass through exec() clears that.
        ResetQuitRequest();
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
    }
}

inline void WriteIniText(const QByteArray &content)
{
    QFile f(IniFileName());
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
    f.flush();
    static int tick = 0; // QSettings re-reads a file whose size or time changed
    f.setFileTime(QDateTime::currentDateTime().addSecs(++tick), QFileDevice::FileModificationTime);
}

// The tab order: the focus chain less the controls that take no focus.
inline QStringList TabOrder(QWidget *first, int count)
{
    QStringList chain;
    for (QWidget *f = first; chain.size() < count; f = f->nextInFocusChain())
        if (f->focusPolicy() & Qt::TabFocus)
            chain << f->objectName();
    return chain;
}

// A drag of urls onto target as the window system hands it over: its
// entry, then the drop, with the addresses as text too (as a file manager
// offers them). True: the entry was taken.
inline bool DropUrls(QWidget *target, const QList<QUrl> &urls)
{
    QMimeData data;
    data.setUrls(urls);
    data.setText(urls.first().toString());
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &dropped);
    return enter.isAccepted();
}

struct Windows {
    std::unique_ptr<TMain> MainWindow;
    std::unique_ptr<TSelML> Dialog;
    DialogAnswerer Answers;

    Windows()
    {
        MainWindow = std::make_unique<TMain>();
        Dialog = std::make_unique<TSelML>(MainWindow.get());
        SelML = Dialog.get();
        Answers.MainWindow = MainWindow.get();
        MainWindow->show();
    }
    ~Windows() { SelML = nullptr; }

    // The start-up sequence runs from the first timer tick, modal dialogs and all.
    bool WaitForStartup()
    {
        return QTest::qWaitFor([this] { return !MainWindow->StartupTimer->isActive(); }, 20000);
    }
    // Until every queued answer has been used and no dialog is open.
    bool WaitForDialogs()
    {
        return QTest::qWaitFor([this] { return Answers.Idle() && !QApplication::activeModalWidget(); }, 20000);
    }

    // Ctrl+O in the main window, made active first; the same file dialog
    // shows again, and the answerer is to take it anew.
    bool PressCtrlO()
    {
        MainWindow->NDSROMOpenDlg->setProperty("answered", false);
        MainWindow->activateWindow();
        if (!QTest::qWaitForWindowActive(MainWindow.get()))
            return false;
        QTest::keyClick(MainWindow.get(), Qt::Key_O, Qt::ControlModifier);
        return true;
    }

    template <class T> T *Get(const char *name) const { return MainWindow->findChild<T *>(QString::fromLatin1(name)); }
    // A field's text, or a caption as it reads (without its mnemonic mark).
    QString Text(const char *name) const
    {
        if (auto *e = Get<QLineEdit>(name))
            return e->text();
        if (auto *l = Get<QLabel>(name))
            return WithoutMnemonic(l->text());
        if (auto *b = Get<QPushButton>(name))
            return WithoutMnemonic(b->text());
        return "<no such control>";
    }
    QStringList Items() const
    {
        QStringList items;
        auto *lst = Get<QComboBox>("LatencyLst");
        for (int i = 0; i < lst->count(); ++i)
            items << lst->itemText(i);
        return items;
    }
    int Selected() const { return Get<QComboBox>("LatencyLst")->currentIndex(); }
};
