#pragma once
#include "EchoClient.h"
#include "NetworkSetting.h"
#include <QWidget>
#include <memory>
#include <optional>

class QFileDialog;
class QTimer;
namespace Ui {
class TMain;
}

// The main window: start-up sequence, apply and cancel, latency test.
class TMain : public QWidget {
    Q_OBJECT
public:
    explicit TMain(QWidget *parent = nullptr);
    ~TMain() override;

    void FormCreate();
    void StartupTimerTimer();
    void ApplyBtnClick();
    void CancelBtnClick();
    void AutoDetectBtnClick();
    void OpenShortcutActivated();
    void RomsDropped(const QStringList &roms);

    // The ROM named on the command line (its bytes); when set, the start-up
    // opens it in place of asking with the file dialog.
    QByteArray CommandLineROM;

    // The ROM chosen, as messages show it, and what its read found: absent
    // until a read succeeded, and then all that Apply writes over.
    QString ROMFileName;
    std::optional<TSettingRead> SettingRead;
    // The first open is over: a later one (Ctrl+O, a drop) that fails
    // leaves the window as it was, and never quits.
    bool FirstOpenDone = false;

    QTimer *StartupTimer;
    QFileDialog *NDSROMOpenDlg;
    // The echo client and the clock of the latency test; tests put theirs here.
    IEchoClient *IdIcmpClient1;
    IClock *TickCounter;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    // The start-up's steps.
    bool SettleLanguage();
    void Translate();
    bool ChooseROM(QByteArray &romPath, bool quitOnCancel);
    void OpenROM(const QByteArray &romPath);
    void ShowSetting(const TNetworkSetting &setting);
    bool FieldsEdited() const;
    void ShowTitle();

    Ui::TMain *ui;
    // The server name as the field first showed it: while it holds that, the
    // name is untouched.
    QString ShownServerName;
    bool LatencyTestRunning = false;
    TEchoClient OwnEchoClient;
    TMonotonicClock OwnClock;
};
