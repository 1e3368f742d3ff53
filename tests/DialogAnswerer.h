#pragma once
// Answers the real modal dialogs of a window test, one action per dialog in
// the order they come, and records what each one showed.
#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <deque>
#include <functional>

struct SeenDialog {
    QString Kind; // "message", "warning", "error", "question", "file", "SelML", or the class name
    QString Title;
    QString Text;      // a message box's text
    QString MainTitle; // the main window's caption while the dialog was open
    QString Font;      // a message box's face
};

class DialogAnswerer : public QObject {
public:
    using Action = std::function<void(QWidget *)>;

    DialogAnswerer()
    {
        timer.setInterval(5);
        connect(&timer, &QTimer::timeout, this, [this] { Poll(); });
        timer.start();
    }

    void Then(Action action) { actions.push_back(std::move(action)); }
    bool Idle() const { return actions.empty(); }

    QList<SeenDialog> Seen;
    QWidget *MainWindow = nullptr;

    // Actions.
    static Action Ok()
    {
        return [](QWidget *w) {
            if (auto *box = qobject_cast<QMessageBox *>(w))
                box->button(QMessageBox::Ok)->click();
            else if (auto *d = qobject_cast<QDialog *>(w))
                d->accept();
        };
    }
    // A question's answer, as a click on its button. Seen's Text ends in
    // " [Yes, No: No]" for a question of Yes and No whose default is No.
    static Action Answer(bool yes)
    {
        return [yes](QWidget *w) {
            auto *box = qobject_cast<QMessageBox *>(w);
            QVERIFY(box && box->button(QMessageBox::Yes) && box->button(QMessageBox::No));
            QTest::mouseClick(box->button(yes ? QMessageBox::Yes : QMessageBox::No), Qt::LeftButton);
        };
    }
    static Action Cancel()
    {
        return [](QWidget *w) {
            if (auto *d = qobject_cast<QDialog *>(w))
                d->reject();
        };
    }
    // Types the name into the file dialog's own name field and accepts.
    static Action ChooseFile(const QString &path)
    {
        return [path](QWidget *w) {
            auto *fd = qobject_cast<QFileDialog *>(w);
            QVERIFY2(fd, qPrintable(QStringLiteral("a file dialog was awaited, a %1 came: \"%2\" %3")
                                        .arg(QString::fromLatin1(w->metaObject()->className()), w->windowTitle(),
                                             qobject_cast<QMessageBox *>(w) ? qobject_cast<QMessageBox *>(w)->text()
                                                                            : QString())));
            QLineEdit *name = fd->findChild<QLineEdit *>("fileNameEdit");
            QVERIFY(name);
            name->setText(path);
            QTest::keyClick(name, Qt::Key_Return);
        };
    }
    static Action Click(const char *button, std::initializer_list<const char *> first = {})
    {
        QList<QByteArray> names;
        for (const char *n : first)
            names << n;
        return [button, names](QWidget *w) {
            for (const QByteArray &n : names) {
                auto *b = w->findChild<QAbstractButton *>(QString::fromLatin1(n));
                QVERIFY(b);
                QTest::mouseClick(b, Qt::LeftButton);
            }
            auto *b = w->findChild<QAbstractButton *>(QString::fromLatin1(button));
            QVERIFY(b);
            QTest::mouseClick(b, Qt::LeftButton);
        };
    }

private:
    void Poll()
    {
        QWidget *w = QApplication::activeModalWidget();
        if (!w || w->property("answered").toBool() || !w->isVisible())
            return;
        w->setProperty("answered", true);
        SeenDialog seen;
        seen.Title = w->windowTitle();
        if (MainWindow)
            seen.MainTitle = MainWindow->windowTitle();
        if (auto *box = qobject_cast<QMessageBox *>(w)) {
            seen.Kind = box->icon() == QMessageBox::Critical   ? "error"
                        : box->icon() == QMessageBox::Question ? "question"
                        : box->icon() == QMessageBox::Warning  ? "warning"
                                                               : "message";
            seen.Text = box->text();
            if (box->button(QMessageBox::Yes) && box->button(QMessageBox::No))
                seen.Text += box->defaultButton() == box->button(QMessageBox::No) ? " [Yes, No: No]" : " [Yes, No]";
            seen.Font = box->font().family();
        } else if (qobject_cast<QFileDialog *>(w)) {
            seen.Kind = "file";
        } else {
            seen.Kind = w->objectName();
        }
        Seen << seen;
        if (actions.empty()) {
            // Not expected: close it so the test ends and shows what came.
            QPointer<QWidget> target(w);
            QTimer::singleShot(0, this, [target] {
                if (target)
                    Cancel()(target);
            });
            return;
        }
        Action a = std::move(actions.front());
        actions.pop_front();
        // Run it from a timer of its own, so that a dialog it opens in turn
        // is answered by this poll again.
        QPointer<QWidget> target(w);
        QTimer::singleShot(0, this, [a, target] {
            if (target)
                a(target);
        });
    }

    QTimer timer;
    std::deque<Action> actions;
};
