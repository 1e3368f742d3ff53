#pragma once
#include <QDialog>

namespace Ui {
class TSelML;
}

// The language dialog: both languages side by side, shown only while no
// language is in force.
class TSelML : public QDialog {
    Q_OBJECT
public:
    explicit TSelML(QWidget *parent = nullptr);
    ~TSelML() override;

    void FormCreate();
    void Label3Click();
    void BitBtn1Click();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Ui::TSelML *ui;
    bool Label3Pressed = false;
    bool Label3AfterDoubleClick = false;
};

extern TSelML *SelML;
