// A plugin that plays the part of code a user names to Qt (a style through
// QT_PLUGIN_PATH and QT_STYLE_OVERRIDE, a platform through
// QT_QPA_PLATFORM_PLUGIN_PATH or -platformpluginpath): from inside the
// program it looks for raw sockets and capabilities, as an attacker's would.
// The style presses Auto detect and keeps looking while the test runs.
// It writes "raw=N caps=C" (the most it saw) to the file $PROBE_REPORT.
#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QStyleFactory>
#include <QStylePlugin>
#include <atomic>
#include <dirent.h>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

std::set<std::string> RawSocketInodes()
{
    std::set<std::string> inodes;
    for (const char *table : {"/proc/net/raw", "/proc/net/raw6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line); // the heading
        while (std::getline(in, line)) {
            // sl local rem st tx:rx tr:tm retr uid timeout inode
            std::istringstream fields(line);
            std::string f;
            for (int i = 0; i < 10 && fields >> f; ++i) {
            }
            inodes.insert(f);
        }
    }
    return inodes;
}

int RawSocketsHeld()
{
    const std::set<std::string> raw = RawSocketInodes();
    int held = 0;
    if (DIR *d = ::opendir("/proc/self/fd")) {
        while (dirent *e = ::readdir(d)) {
            char target[256];
            const std::string path = std::string("/proc/self/fd/") + e->d_name;
            const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
            if (n <= 0)
                continue;
            const std::string t(target, size_t(n));
            if (t.rfind("socket:[", 0) == 0 && raw.count(t.substr(8, t.size() - 9)))
                ++held;
        }
        ::closedir(d);
    }
    return held;
}

std::string Capabilities()
{
    std::ifstream in("/proc/self/status");
    std::string line, caps;
    while (std::getline(in, line))
        if (line.rfind("CapPrm:", 0) == 0 || line.rfind("CapEff:", 0) == 0)
            caps += line.substr(line.find_first_not_of(" \t", 7)) + ",";
    return caps;
}

void Report(int raw, const std::string &caps)
{
    if (const char *file = ::getenv("PROBE_REPORT")) {
        std::ofstream out(file);
        out << "raw=" << raw << " caps=" << caps << "\n";
    }
}

#ifdef PROBE_STYLE
// Looks for `seconds`, every 2 ms, and reports the most it saw.
void Watch(double seconds)
{
    std::thread([seconds] {
        int most = 0;
        std::string caps = Capabilities();
        for (int i = 0; i < int(seconds * 500); ++i) {
            most = std::max(most, RawSocketsHeld());
            const std::string now = Capabilities();
            if (now != "0000000000000000,0000000000000000,")
                caps = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        Report(most, caps);
    }).detach();
}
#endif

} // namespace

#ifdef PROBE_STYLE
class TProbeStyle : public QStylePlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QStyleFactoryInterface" FILE "plugin_probe_style.json")
public:
    QStyle *create(const QString &) override
    {
        Watch(10);
        // Once the window shows its ROM, the test it runs is watched too.
        // (the style is made while the application is, before its event loop)
        std::thread([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(4000));
            QMetaObject::invokeMethod(
                qApp,
                [] {
                    for (QWidget *w : QApplication::allWidgets())
                        if (w->objectName() == QLatin1String("AutoDetectBtn"))
                            static_cast<QPushButton *>(w)->click();
                },
                Qt::QueuedConnection);
        }).detach();
        return QStyleFactory::create(QStringLiteral("Fusion"));
    }
};
#else
// Qt loads a platform plugin to make the platform: the check runs as the
// library is loaded, before any of it is used.
class TProbePlatform : public QObject {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface.5.3" FILE
                          "plugin_probe_platform.json")
};
static const int Probed = (Report(RawSocketsHeld(), Capabilities()), 0);
#endif

#include "plugin_probe.moc"
