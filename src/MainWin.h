/*
 * Declares the main window as a QWidget with its event handlers, start-up timer and file dialog,
 * plus the global pointer through which other code can reach it.
 */
#pragma once
#include <QWidget>

class QFileDialog;
class QTimer;
namespace Ui { class TMain; }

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

    QTimer *StartupTimer;
    QFileDialog *NDSROMOpenDlg;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    Ui::TMain *ui;
};

extern TMain *Main;
