// ndsnetset: the network setting of Mirandol ROM images, for scripts.
//   ndsnetset show ROM... [--json]
//   ndsnetset set ROM... [--server NAME | --server-hex HEX] [--port N] [--latency 1-4|auto]
//                        [--output COPY [--force] [--parents]] [--dry-run] [--json]
//   ndsnetset ping HOST... [--port N] [--json]
//   ndsnetset check ROM... [--server NAME | --server-hex HEX] [--port N] [--latency 1-4] [--quiet] [--json]
// Every command also takes its targets from --files-from FILE [--null].
// The entry: the parser, the table of commands with the options each
// takes, and the mapping of a usage error to its exit status; each command
// is a file of its own. The exit status is in Cli.h.
#include "Cli.h"
#include "Platform.h"
#include "Shell.h"
#include "_SplitML.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace {

// Adding a command: its file, its declaration in Cli.h, its row here, its
// file in CMakeLists.txt, its section in ndsnetset(1) and its lines in both
// completion files.
const TCommand Commands[] = {
    {"show",
     {QStringLiteral("json")},
     "show ROM... [--json]",
     "the block's offset, server, port and latency|ブロックの位置、サーバ、ポート、遅延",
     RunShow},
    {"set",
     {QStringLiteral("server"), QStringLiteral("server-hex"), QStringLiteral("port"), QStringLiteral("latency"),
      QStringLiteral("output"), QStringLiteral("force"), QStringLiteral("parents"), QStringLiteral("dry-run"),
      QStringLiteral("json")},
     "set ROM... [--server NAME | --server-hex HEX] [--port N] [--latency L]\n"
     "                   [--output COPY [--force] [--parents]] [--dry-run] [--json]",
     "change fields in place, or in a copy (L: {levels} or auto), each as old -> new|"
     "その場で、またはコピーで値を変更します（L: {levels}またはauto）。変更は「旧 -> 新」で示します",
     RunSet},
    {"ping",
     {QStringLiteral("port"), QStringLiteral("json")},
     "ping HOST... [--port N] [--json]",
     "run the latency test|遅延テストを実行します",
     RunPing},
    {"check",
     {QStringLiteral("server"), QStringLiteral("server-hex"), QStringLiteral("port"), QStringLiteral("latency"),
      QStringLiteral("quiet"), QStringLiteral("json")},
     "check ROM... [--server NAME | --server-hex HEX] [--port N] [--latency {levels}]\n"
     "                   [--quiet] [--json]",
     "whether each ROM carries the values given (exit 1 when one does not, 2 when one cannot be read)|"
     "各ROMが指定の値か調べます（違えば終了コード1、読めなければ2）",
     RunCheck},
};

// The messages' language by gettext's rule, which the C library's own
// follow: where the locale of the messages (the first of LC_ALL,
// LC_MESSAGES, LANG that is set; C where it is not installed) is C,
// English, and LANGUAGE is not read; otherwise the first language in
// LANGUAGE that has these texts: Japanese, or at a "C" the English
// original, which has no catalog, so that "en" is passed over as "fr" is.
// Without LANGUAGE, the locale's own; with no locale at all (Windows), the
// desktop's.
int LanguageOfLocale()
{
    const QByteArray locale = MessagesLocale();
    if (locale.isEmpty())
        return DesktopLanguageIsJapanese() ? 1 : 0;
    const auto language = [](const QByteArray &name) {
        qsizetype end = 0;
        while (end < name.size() && name[end] != '_' && name[end] != '.' && name[end] != '@')
            ++end;
        return name.left(end);
    };
    if (locale == "C" || locale == "POSIX")
        return 0;
    const QByteArray languages = qgetenv("LANGUAGE");
    if (languages.isEmpty())
        return language(locale) == "ja" ? 1 : 0;
    for (const QByteArray &entry : languages.split(':')) {
        if (entry == "C" || entry == "POSIX")
            return 0;
        if (language(entry) == "ja")
            return 1;
    }
    return 0;
}

// The names in a list for --files-from: one a line, or with --null ended
// by zero bytes, as tar and rsync read them; "-" is standard input. Empty
// names are skipped (a file has none). False with the system's reason.
bool ReadNameList(const QByteArray &path, bool nul, QList<QByteArray> &names, QString &reason)
{
    QFile list;
    const bool opened = path == "-" ? list.open(stdin, QIODevice::ReadOnly)
                                    : (list.setFileName(QFile::decodeName(path)), list.open(QIODevice::ReadOnly));
    if (!opened) {
        reason = list.errorString();
        return false;
    }
    const QByteArray all = list.readAll();
    if (list.error() != QFileDevice::NoError) {
        reason = list.errorString();
        return false;
    }
    for (const QByteArray &name : all.split(nul ? '\0' : '\n')) {
        const QByteArray n = !nul && name.endsWith('\r') ? name.chopped(1) : name;
        if (!n.isEmpty())
            names << n;
    }
    return true;
}

// The levels one gives, from the core's count, in place of {levels}.
QString WithLevels(QString text, TLanguage language)
{
    return text.replace(QStringLiteral("{levels}"), QString::fromStdString(LatencyLevelRange(language)));
}

QString Description()
{
    QString text = ML("Shows and changes the network setting of Mirandol ROM images (.nds).\n\n|"
                      "MirandolのROMイメージ（.nds）のネットワーク設定を表示・変更します。\n\n");
    for (const TCommand &c : Commands)
        text += QStringLiteral("  %1\n      %2\n")
                    .arg(WithLevels(QString::fromLatin1(c.Synopsis), TLanguage::English),
                         WithLevels(ML(c.Summary), MLLanguage()));
    text += ML("\nEach ROM is handled on its own; one that fails does not stop the others.\n"
               "--output writes the patched image to COPY and leaves ROM as it was (with several\n"
               "ROMs, COPY is a folder); an existing COPY is replaced only with --force.\n"
               "A ROM that already carries the values is not written; --dry-run writes nothing.\n"
               "--files-from FILE (- for standard input) adds the ROMs or hosts named in FILE, one a line,\n"
               "or ended by zero bytes with --null.\n"
               "--json prints one JSON object per ROM or host, one per line, in the order given,\n"
               "failures too (\"ok\": false).\n\n"
               "The latency test sends 24 ICMP echo requests. Where the server gives no echo reply,\n"
               "or the system does not allow ping, it times 24 TCP connections to the port instead\n"
               "(set: the ROM's port; ping: only with --port): the server sees up to 24 short\n"
               "connections that send nothing.\n\n"
               "Exit status: 0 done; 1 a job failed (a line on standard error for each file or host),\n"
               "and each file that failed is as it was; 2 bad usage (check: also a ROM that could not\n"
               "be read); 3 a setting was written, but printing the result failed.|"
               "\n各ROMは個別に処理し、失敗したROMがあっても他のROMの処理は続けます。\n"
               "--outputはパッチを当てたイメージをCOPYに書き込み、ROMはそのまま残します（ROMが複数なら\n"
               "COPYはフォルダ）。既存のCOPYは--forceを指定したときだけ置き換えます。\n"
               "すでにその値のROMは書き込みません。--dry-runは何も書き込みません。\n"
               "--files-from FILE（-は標準入力）はFILEに1行に1つずつ書かれたROMまたはホストを加えます\n"
               "（--nullならゼロバイト区切り）。\n"
               "--jsonはROMまたはホストごとに1行に1つのJSONオブジェクトを、指定の順に、失敗も含めて\n"
               "（\"ok\": false）出力します。\n\n"
               "遅延テストはICMPエコー要求を24回送ります。サーバがエコー応答を返さないか、システムが\n"
               "pingを許可しない場合は、代わりにポートへのTCP接続24回の時間を測ります（set: ROMのポート、\n"
               "ping: --port指定時のみ）。サーバには何も送らない短い接続が最大24回届きます。\n\n"
               "終了コード: 0 完了、1 処理の失敗（ファイルまたはホストごとに標準エラーに1行。失敗した\n"
               "ファイルは元のまま）、2 使い方の誤り（check: 読めなかったROMも）、3 設定は書き込んだが\n"
               "結果の表示に失敗。");
    return text;
}

} // namespace

int main(int argc, char *argv[])
{
    // A file this program opens must never take the standard streams' numbers.
    TOutput out(PrepareStandardStreams());
    MarkProgramRunning();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ndsnetset"));
    QCoreApplication::setApplicationVersion(QStringLiteral(SETTINGTOOL_VERSION));
    SetMLType(LanguageOfLocale()); // the INI file is the desktop tool's
    // The system's reasons in the same language, so that a line speaks one:
    // gettext would find French for them under LANGUAGE=fr:ja, or German
    // under a German locale, where this program's texts have none.
    SetSystemReasonLanguage(MLType == 1);
    // Qt's own words in the help ("Usage:", "Options:") in the same language.
    QTranslator qtTexts;
    if (MLType == 1 && qtTexts.load(QLocale(QLocale::Japanese), QStringLiteral("qtbase"), QStringLiteral("_"),
                                    QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&qtTexts);

    QCommandLineParser p;
    p.setApplicationDescription(Description());
    // Help without Qt's --help-all: this program takes no Qt options.
    p.addOption({{QStringLiteral("h"), QStringLiteral("help"), QStringLiteral("?")},
                 ML("Displays help on commandline options.|コマンドラインオプションのヘルプを表示します。")});
    // --version alone, without -v: -v is verbose to cp, rsync and tar, and a
    // command that printed the version instead would check nothing and pass.
    p.addOption({QStringLiteral("version"), ML("Displays version information.|バージョン情報を表示します。")});
    p.addOption({QStringLiteral("json"), ML("print one JSON object per ROM or host, one per "
                                            "line.|ROMまたはホストごとに1行に1つのJSONオブジェクトを出力します。")});
    p.addOption({QStringLiteral("server"),
                 ML("set: the server name (under 127 bytes, no control characters).|set: "
                    "サーバ名（127バイト未満、制御文字なし）。"),
                 QStringLiteral("NAME")});
    p.addOption({QStringLiteral("server-hex"),
                 ML("set: the server name as the hexadecimal bytes that show --json gives (serverHex).|set: show "
                    "--jsonが示す16進数のバイト列（serverHex）でのサーバ名。"),
                 QStringLiteral("HEX")});
    p.addOption(
        {QStringLiteral("port"),
         ML("set, ping: the port (1 to 2147483647); ping connects to it by TCP where ICMP gets no echo "
            "reply.|set、ping: ポート（1〜2147483647）。ICMPのエコー応答がない場合、pingはそこへTCPで接続します。"),
         QStringLiteral("N")});
    p.addOption({QStringLiteral("latency"),
                 WithLevels(ML("set: the latency level {levels}, or auto to measure it.|set: "
                               "遅延レベル{levels}、または測定するならauto。"),
                            MLLanguage()),
                 QStringLiteral("L")});
    p.addOption({QStringLiteral("output"),
                 ML("set: write the patched image to COPY (a folder with several ROMs), leaving ROM as it was.|set: "
                    "パッチを当てたイメージをCOPY（ROMが複数ならフォルダ）に書き込み、ROMはそのまま残します。"),
                 QStringLiteral("COPY")});
    p.addOption({QStringLiteral("force"),
                 ML("set: with --output, replace an existing COPY (never one this run made).|set: "
                    "--outputとともに、既存のCOPYを置き換えます（この実行で作ったものは置き換えません）。")});
    p.addOption(
        {QStringLiteral("parents"), ML("set: with --output DIR, each copy at the ROM's path as given, below DIR.|set: "
                                       "--output DIRとともに、各コピーを指定どおりのROMのパスでDIRの下に置きます。")});
    p.addOption({QStringLiteral("dry-run"), ML("set: print what would change, old -> new, and write nothing.|set: "
                                               "何が変わるかを「旧 -> 新」で示し、何も書き込みません。")});
    p.addOption(
        {QStringLiteral("quiet"),
         ML("check: print only the ROMs that differ or cannot be read.|check: 値が違うか読めないROMだけを示します。")});
    p.addOption({QStringLiteral("files-from"),
                 ML("take the ROMs or hosts from FILE too, one a line (- for standard "
                    "input).|FILEからもROMまたはホストを1行に1つずつ読みます（-は標準入力）。"),
                 QStringLiteral("FILE")});
    p.addOption({QStringLiteral("null"), ML("with --files-from: the names end with a zero byte, not a line's "
                                            "end.|--files-fromとともに、名前を改行ではなくゼロバイトで区切ります。")});
    p.addPositionalArgument(QStringLiteral("command"), ML("show, set, check or ping|show、set、checkまたはping"));
    p.addPositionalArgument(QStringLiteral("target"),
                            ML("the ROM images, or for ping the hosts|ROMイメージ、pingではホスト"),
                            QStringLiteral("target..."));

    // What is wrong, then where to look; the program's name without its folder.
    QString program = QFileInfo(QString::fromLocal8Bit(argv[0])).fileName();
    if (program.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive))
        program.chop(4);
    auto usage = [&](const QString &why) {
        PrintErrors({why});
        QString ignored;
        WriteStandard(2, ML("Try '%1 --help'.\n|詳しくは'%1 --help'を実行してください。\n").arg(program), ignored);
        return ExitUsage;
    };
    if (!p.parse(QCoreApplication::arguments()))
        return usage(p.errorText());
    if (p.isSet(QStringLiteral("version")) && !p.isSet(QStringLiteral("help")) && !p.positionalArguments().isEmpty())
        return usage(ML("--version goes without a command|--versionはコマンドとともには指定できません"));
    if (p.isSet(QStringLiteral("help")) || p.isSet(QStringLiteral("version"))) {
        out.Print(p.isSet(QStringLiteral("version"))
                      ? QStringLiteral("ndsnetset %1\n").arg(QStringLiteral(SETTINGTOOL_VERSION))
                      : p.helpText());
        if (!out.Failed())
            return ExitDone;
        PrintErrors({ML("write error|書き込みエラー") + QStringLiteral(": ") + out.Reason()});
        return ExitFailed;
    }

    // Names, hosts and option values are taken from the arguments as the
    // system passed them: Qt decodes them, and a name that is not valid in
    // the locale's set would lose bytes there.
    const QStringList valueOptions{QStringLiteral("server"), QStringLiteral("server-hex"),
                                   QStringLiteral("port"),   QStringLiteral("latency"),
                                   QStringLiteral("output"), QStringLiteral("files-from")};
    const TRawArguments raw = SplitRawArguments(NativeArguments(argc, argv), valueOptions);
    // A value given twice is kept only where both say the same: the last
    // one silently winning would do less than the command line says. Lists
    // are the exception, all read in turn, as tar's -T reads them.
    // A number that is none is said as such first: "0x1388" is no second
    // value beside "5000", only a wrong one.
    for (const QString &name : valueOptions) {
        const QList<QByteArray> given = raw.Values.value(name);
        if (name == QLatin1String("files-from") || given.count(given.value(0)) == given.size())
            continue;
        if (name == QLatin1String("port") || name == QLatin1String("latency"))
            for (const QByteArray &value : given)
                try {
                    const QString text = QString::fromLocal8Bit(value);
                    if (name == QLatin1String("port") || text != QLatin1String("auto"))
                        DecimalArgument(text, QStringLiteral("--") + name);
                } catch (const EUsage &e) {
                    return usage(e.What);
                }
        return usage(ML("--%1 is given twice with different values|--%1が異なる値で2回指定されています").arg(name));
    }
    const QStringList args = p.positionalArguments();
    if (args.isEmpty())
        return usage(ML("no command given|コマンドが指定されていません"));
    const TCommand *command = nullptr;
    for (const TCommand &c : Commands)
        if (args[0] == QLatin1String(c.Name))
            command = &c;
    if (!command)
        return usage(ML("unknown command \"%1\"|コマンド\"%1\"はありません").arg(args[0]));
    if (raw.Positional.size() != args.size())
        return usage(ML("the arguments could not be read as given|引数を渡されたとおりに読めませんでした"));
    QList<QByteArray> targets = raw.Positional.mid(1);
    QStringList targetTexts = args.mid(1);
    if (p.isSet(QStringLiteral("null")) && !p.isSet(QStringLiteral("files-from")))
        return usage(ML("--null goes with --files-from|--nullは--files-fromとともに指定します"));
    for (const QByteArray &list : raw.Values.value(QStringLiteral("files-from"))) {
        QList<QByteArray> names;
        QString reason;
        if (!ReadNameList(list, p.isSet(QStringLiteral("null")), names, reason))
            return usage(QString::fromLocal8Bit(list) + QStringLiteral(": ") + reason);
        for (const QByteArray &name : names) {
            targets << name;
            targetTexts << QString::fromLocal8Bit(name);
        }
    }
    // What every command takes, beside its own.
    const QStringList everyCommand{QStringLiteral("files-from"), QStringLiteral("null")};
    for (const QString &name : p.optionNames())
        if (!command->Options.contains(name) && !everyCommand.contains(name))
            return usage(ML("option --%1 does not go with %2|オプション--%1は%2には指定できません").arg(name, args[0]));
    // An empty list is nothing to do, as it is to tar -T and rsync
    // --files-from (a find that matched nothing): the command still checks
    // its options, then has no target to run on. Without a list, no target
    // is a command line that forgot one.
    if (targets.isEmpty() && !p.isSet(QStringLiteral("files-from")))
        return usage(command->Run == RunPing ? ML("ping needs a host|pingにはホストが必要です")
                                             : ML("%1 needs a ROM image|%1にはROMイメージが必要です").arg(args[0]));

    TCli cli{out, p, raw, targets, targetTexts, p.isSet(QStringLiteral("json"))};
    try {
        return command->Run(cli);
    } catch (const EUsage &e) {
        return usage(e.What);
    }
}
