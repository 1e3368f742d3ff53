#include "SelMLWin.h"
#include "ui_SelMLWin.h"

#include "IniFile.h"
#include "ShellGui.h"
#include "WindowFont.h"
#include "_SplitML.h"
#include <QFileInfo>
#include <QMouseEvent>
#include <QStyle>

TSelML *SelML = nullptr;

TSelML::TSelML(QWidget *parent) : QDialog(parent), ui(new Ui::TSelML)
{
    ui->setupUi(this);
    // キャンセル has no room for "(&C)" in its button; Alt+C presses it all the same.
    KeepMnemonic(ui->BitBtn2, QStringLiteral("&Cancel"));
    // Alt+J and Enter at once: Japanese, as the dialog shows it.
    MnemonicsAtOnce(this);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(size());
    UseWindowFont(this);
    ui->BitBtn1->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
    ui->BitBtn2->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
    ui->Label3->installEventFilter(this);
    // The OK result is settled whatever the click handler does; an error it
    // raises is reported, and the dialog still closes with OK.
    connect(ui->BitBtn1, &QPushButton::clicked, this, [this] {
        HandleErrors([this] { BitBtn1Click(); });
        accept();
    });
    connect(ui->BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
    FormCreate();
}

TSelML::~TSelML() { delete ui; }

void TSelML::FormCreate()
{
    const QString iniName = QFileInfo(IniFileName()).fileName();
    ui->SaveChk->setText(ui->SaveChk->text().replace(QStringLiteral("%s"), iniName));
    ui->Label3->setText(ui->Label3->text().replace(QStringLiteral("%s"), iniName));
    AutoSizeLabels(this);
}

void TSelML::Label3Click() { ui->SaveChk->toggle(); }

void TSelML::BitBtn1Click()
{
    if (ui->ENRadioBtn->isChecked())
        SetMLType(0);
    if (ui->JPRadioBtn->isChecked())
        SetMLType(1);
    if (ui->SaveChk->isChecked())
        SaveMLTypeChecked();
}

// Label3 stands for the check box's Japanese caption: a click and a double
// click each run Label3Click. The press that opens a double click is not a
// click of its own, as on the platform the dialog comes from.
bool TSelML::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->Label3) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            Label3Pressed = static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton;
            return true;
        case QEvent::MouseButtonDblClick:
            Label3Pressed = false;
            Label3AfterDoubleClick = true;
            Label3Click();
            return true;
        case QEvent::MouseButtonRelease: {
            const auto *me = static_cast<QMouseEvent *>(event);
            const bool click = Label3Pressed && !Label3AfterDoubleClick && me->button() == Qt::LeftButton &&
                               ui->Label3->rect().contains(me->position().toPoint());
            Label3Pressed = false;
            Label3AfterDoubleClick = false;
            if (click)
                Label3Click();
            return true;
        }
        default: break;
        }
    }
    return QDialog::eventFilter(watched, event);
}
