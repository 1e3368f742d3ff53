#pragma once
// ndsnetset run as a script runs it, for the tests of the command line:
// arguments in as bytes, output, standard error and the exit status out,
// under a fault of failing_io, a limit or another user where asked.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

struct Result {
    int Code = -1;
    QString Out, Err;
    QByteArray OutBytes, ErrBytes; // as written, in whatever set
    int Signal = 0;                // the signal that ended it (Code -2)
};

struct RunOptions {
    QString Fail;             // a fault of failing_io to preload
    QByteArray Stdout;        // a file for standard output instead of a capture
    bool CloseStdout = false; // start with standard output closed
    QList<QByteArray> Env;    // NAME=VALUE, added
    bool BrokenPipe = false;  // standard output a pipe nobody reads
    bool AsNobody = false;    // run as an ordinary user (uid and gid 65534)
    QList<QByteArray> Prefix; // a program (full path) and its arguments to run it under
    QByteArray Stdin;         // a file for standard input instead of /dev/null
};

inline QByteArray Slurp(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The program as another user can run it, whatever folder the build lies in
// (a checkout that only its owner may enter): a copy in a fresh folder that
// every user may enter.
inline QByteArray ReachableCopy()
{
    static QTemporaryDir folder(QDir::tempPath() + "/ndsnetset-bin-XXXXXX");
    const QString copy = folder.filePath("ndsnetset");
    if (!QFile::exists(copy)) {
        QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                                 QFile::ExeOther);
        if (!QFile::copy(NDSNETSET_PATH, copy))
            qFatal("cannot copy %s to %s", NDSNETSET_PATH, qPrintable(copy));
    }
    return QFile::encodeName(copy);
}

// LeakSanitizer's options for that copy: a suppressions file they name is
// copied beside it, since the other user may not reach the one named.
inline QByteArray ReachableLeakOptions()
{
    const QByteArray options = qgetenv("LSAN_OPTIONS");
    const qsizetype at = options.indexOf("suppressions=");
    if (at < 0)
        return options;
    const qsizetype from = at + 13, to = options.indexOf(':', from);
    const QString copy = QFileInfo(QFile::decodeName(ReachableCopy())).dir().filePath("lsan.supp");
    if (!QFile::exists(copy) && !QFile::copy(QFile::decodeName(options.mid(from, to < 0 ? -1 : to - from)), copy))
        qFatal("cannot copy the leak suppressions to %s", qPrintable(copy));
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::ReadOther);
    return options.left(from) + QFile::encodeName(copy) + (to < 0 ? QByteArray() : options.mid(to));
}

// A run under way: its process and where its output goes.
struct Spawned {
    pid_t Pid = -1;
    QByteArray Out, Err;
};

// The arguments go to the program as bytes, as a shell would pass them, so
// that names that are not valid UTF-8 reach it unchanged.
inline Spawned Spawn(const QList<QByteArray> &args, const RunOptions &o = {})
{
    static int serial = 0;
    Spawned s;
    s.Out = QFile::encodeName(QDir::temp().filePath(QString("ndsnetset-out-%1-%2").arg(::getpid()).arg(++serial)));
    s.Err = s.Out + ".err";
    const QByteArray &out = s.Out, &err = s.Err;
    QList<QByteArray> mine = o.Env;
    if (!o.Fail.isEmpty()) {
        mine << QByteArray("LD_PRELOAD=" FAILING_IO_PATH) << "NDS_FAIL=" + o.Fail.toUtf8();
        // Under AddressSanitizer its runtime must otherwise come first.
        mine << "ASAN_OPTIONS=" + qgetenv("ASAN_OPTIONS") + ":verify_asan_link_order=0";
    }
    if (o.AsNobody && qEnvironmentVariableIsSet("LSAN_OPTIONS"))
        mine << "LSAN_OPTIONS=" + ReachableLeakOptions();
    QList<QByteArray> env;
    for (char **e = environ; *e; ++e) {
        const QByteArray entry(*e);
        bool replaced = false;
        for (const QByteArray &m : mine)
            replaced = replaced || entry.startsWith(m.left(m.indexOf('=') + 1));
        if (!replaced)
            env << entry;
    }
    env += mine;
    QList<QByteArray> argv = o.Prefix;
    argv << (o.AsNobody ? ReachableCopy() : QByteArray(NDSNETSET_PATH));
    argv += args;
    std::vector<char *> argp, envp;
    for (QByteArray &a : argv)
        argp.push_back(a.data());
    argp.push_back(nullptr);
    for (QByteArray &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    const pid_t child = ::fork();
    if (child == 0) {
        int fo =
            ::open(o.Stdout.isEmpty() ? out.constData() : o.Stdout.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (o.BrokenPipe) {
            int p[2];
            if (::pipe(p) != 0)
                ::_exit(126);
            ::close(p[0]);
            fo = p[1];
        }
        const int fe = ::open(err.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int fi = ::open(o.Stdin.isEmpty() ? "/dev/null" : o.Stdin.constData(), O_RDONLY);
        if (fo < 0 || fe < 0 || fi < 0)
            ::_exit(126);
        ::dup2(fi, 0);
        ::dup2(fo, 1);
        ::dup2(fe, 2);
        if (o.CloseStdout)
            ::close(1);
        if (o.AsNobody && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(126);
        ::execve(argp[0], argp.data(), envp.data());
        ::_exit(127);
    }
    s.Pid = child;
    return s;
}

// Waits for the run's end (killed after a minute: Code -1), its output read.
inline Result Finish(const Spawned &s)
{
    Result r;
    int status = 0;
    QElapsedTimer t;
    t.start();
    while (::waitpid(s.Pid, &status, WNOHANG) == 0) {
        if (t.elapsed() > 60000) {
            ::kill(s.Pid, SIGKILL);
            ::waitpid(s.Pid, &status, 0);
            return r;
        }
        ::usleep(2000);
    }
    r.Code = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    r.Signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    r.OutBytes = Slurp(QFile::decodeName(s.Out));
    r.Out = QString::fromUtf8(r.OutBytes);
    r.ErrBytes = Slurp(QFile::decodeName(s.Err));
    r.Err = QString::fromUtf8(r.ErrBytes);
    QFile::remove(QFile::decodeName(s.Out));
    QFile::remove(QFile::decodeName(s.Err));
    return r;
}

inline Result RunRaw(const QList<QByteArray> &args, const RunOptions &o = {}) { return Finish(Spawn(args, o)); }

inline Result Run(const QStringList &args, const RunOptions &o = {})
{
    QList<QByteArray> raw;
    for (const QString &a : args)
        raw << a.toUtf8();
    return RunRaw(raw, o);
}

inline Result Run(const QStringList &args, const QString &fail)
{
    RunOptions o;
    o.Fail = fail;
    return Run(args, o);
}

// A locale made from Debian's sources where the system has not installed
// it: the LOCPATH for it, empty where it cannot be made.
inline QByteArray MadeLocale(const QByteArray &locale)
{
    static QTemporaryDir locales;
    const QByteArray where = QFile::encodeName(locales.path());
    const QByteArray source = locale.left(locale.indexOf('.')), charset = locale.mid(locale.indexOf('.') + 1);
    if (!QFile::exists(locales.filePath(QString::fromLatin1(locale))) &&
        QProcess::execute("localedef", {"-i", source, "-f", charset, QFile::decodeName(where + "/" + locale)}) > 1)
        return QByteArray();
    return where;
}

// Whether this process may ping: a ping socket or a raw one.
inline bool PingAllowed()
{
    for (int type : {SOCK_DGRAM, SOCK_RAW}) {
        const int fd = ::socket(AF_INET, type, IPPROTO_ICMP);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
    }
    return false;
}
