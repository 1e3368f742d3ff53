// A drag source of the tests' own, as a file manager is one: a small window
// that, pressed, drags the files named on its command line (text/uri-list
// and their paths as text) through the window system's own protocol, XDND
// on X and OLE on Windows. It prints "ready X Y" (where to press, in the
// screen's coordinates) once it is on screen, and "dropped N" (the action
// taken, 0 for none) when the drag has ended; it runs until it is ended.
#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <QWindow>
#include <cstdio>

namespace {
class TSource : public QWidget {
public:
    QList<QUrl> Files;

protected:
    void mousePressEvent(QMouseEvent *) override
    {
        auto *data = new QMimeData;
        data->setUrls(Files);
        data->setText(Files.first().toString());
        // The target asks for the data after the drop: the drag and its
        // data stay (as a file manager's do) until the source is ended.
        auto *drag = new QDrag(this);
        drag->setMimeData(data);
        const Qt::DropAction action = drag->exec(Qt::CopyAction);
        std::printf("dropped %d\n", int(action));
        std::fflush(stdout);
    }
};
} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    TSource source;
    for (const QString &file : app.arguments().mid(1))
        source.Files << QUrl::fromLocalFile(file);
    if (source.Files.isEmpty())
        return 2;
    source.setWindowTitle(QStringLiteral("drag source"));
    source.setGeometry(1100, 850, 100, 100);
    source.show();
    QTimer::singleShot(0, &source, [&] {
        while (!source.windowHandle() || !source.windowHandle()->isExposed())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        QApplication::processEvents();
        const QPoint at = source.mapToGlobal(source.rect().center());
        std::printf("ready %d %d\n", at.x(), at.y());
        std::fflush(stdout);
    });
    return app.exec();
}
