/*
 * Turns a TFault, a kind plus the data that goes with it, into the text a user sees in English or
 * Japanese. The kind picks a row of Table; Fill takes the half for the language and puts the
 * fault's data in place of the names in braces. Some names lead on to further tables: the echo
 * kinds to EchoTexts by the fault's reason, a helper's failure to HelperTexts, a broken field rule
 * to RuleTexts. FaultText gives the whole sentence and FaultReason the shorter form for use after
 * a file's name. The tables are indexed by enum values, so their rows must stay in the order of
 * the enums.
 */
#include "BlockFault.h"
#include "Bilingual.h"
#include "BlockCodec.h"

#include <string_view>

namespace {
// A text is split at its first "|", so it holds one bar between its halves and has to spell out a
// bar it wants to show, as the row about names FAT refuses does with "vertical bar". Each half
// places the names for itself and in its own order: the English of "cut-short" has {have} before
// {offset}, the Japanese the other way round.
struct TFaultTexts {
    const char *Code;
    const char *Whole;  // bilingual, with {file}, {system}, ... in place
    const char *Reason; // the same after "FILE: "; null: the whole text
};

// Indexed by TFaultKind. The wording is the one the programs have always
// shown (the block's fatal text is the original program's own).
constexpr TFaultTexts Table[] = {
    {"", "", nullptr},
    {"error", "{text}|{text}", nullptr},
    {"file-open", "Cannot open file \"{file}\". {system}.|ファイル\"{file}\"を開けません。{system}。",
     "{system}.|{system}。"},
    {"not-regular",
     "Cannot open file \"{file}\". It is not a regular "
     "file.|ファイル\"{file}\"を開けません。通常のファイルではありません。",
     "It is not a regular file.|通常のファイルではありません。"},
    {"in-use",
     "Cannot open file \"{file}\". It is in use by another "
     "process.|ファイル\"{file}\"を開けません。ほかのプロセスが使用中です。",
     "It is in use by another process.|ほかのプロセスが使用中です。"},
    {"ambiguous-name",
     "Cannot open file \"{file}\". More than one file in its folder has this name as it is shown; rename one of them."
     "|ファイル\"{file}"
     "\"を開けません。フォルダ内に、表示上この名前になるファイルが複数あります。どれかの名前を変えてください。",
     "More than one file in its folder has this name as it is shown; rename one of them."
     "|フォルダ内に、表示上この名前になるファイルが複数あります。どれかの名前を変えてください。"},
    {"file-read", "Cannot read file \"{file}\". {system}.|ファイル\"{file}\"を読み込めません。{system}。",
     "{system}.|{system}。"},
    {"file-shorter",
     "Cannot read file \"{file}\". the file became "
     "shorter.|ファイル\"{file}\"を読み込めません。ファイルが短くなりました。",
     "the file became shorter.|ファイルが短くなりました。"},
    {"file-write", "Cannot write file \"{file}\". {system}.|ファイル\"{file}\"に書き込めません。{system}。",
     "{system}.|{system}。"},
    {"file-write-restored",
     "Cannot write file \"{file}\". {system}. The block as it was read was put "
     "back.|ファイル\"{file}\"に書き込めません。{system}。"
     " 読み込んだときの設定ブロックを書き戻しました。",
     "{system}. The block as it was read was put back.|{system}。 読み込んだときの設定ブロックを書き戻しました。"},
    {"file-write-damaged",
     "Cannot write file \"{file}\". {system}. Putting back the block as it was read failed too ({restore}); the block "
     "at offset "
     "{offset} may be damaged.|ファイル\"{file}\"に書き込めません。{system}。 "
     "読み込んだときの設定ブロックの書き戻しにも失敗しました"
     "（{restore}）。オフセット{offset}の設定ブロックは壊れているかもしれません。",
     "{system}. Putting back the block as it was read failed too ({restore}); the block at offset {offset} may be "
     "damaged."
     "|{system}。 "
     "読み込んだときの設定ブロックの書き戻しにも失敗しました（{restore}）。オフセット{offset}"
     "の設定ブロックは壊れているかもしれません。"},
    {"past-end",
     "Cannot write file \"{file}\". The block at offset {offset} would reach past the end of the file ({filesize} "
     "bytes); nothing was written."
     "|ファイル\"{file}\"に書き込めません。オフセット{offset}の設定ブロックがファイルの終わり（{filesize}"
     "バイト）を越えます。何も書き込んでいません。",
     "The block at offset {offset} would reach past the end of the file ({filesize} bytes); nothing was written."
     "|オフセット{offset}の設定ブロックがファイルの終わり（{filesize}バイト）を越えます。何も書き込んでいません。"},
    {"file-close",
     "Cannot close file \"{file}\". {system}. The new setting had been written and flushed to disk."
     "|ファイル\"{file}\"を閉じられません。{system}。新しい設定は書き込んでディスクに反映済みです。",
     "{system}. The new setting had been written and flushed to "
     "disk.|{system}。新しい設定は書き込んでディスクに反映済みです。"},
    {"no-memory",
     "Cannot scan file \"{file}\". Out of memory.|ファイル\"{file}\"を検索できません。メモリが足りません。",
     "Out of memory.|メモリが足りません。"},
    {"empty", "Cannot scan file \"{file}\". The file is empty.|ファイル\"{file}\"を検索できません。ファイルが空です。",
     "The file is empty.|ファイルが空です。"},
    {"too-large",
     "Cannot scan file \"{file}\". It is {filesize} bytes long; files of 2 GiB or more cannot be scanned."
     "|ファイル\"{file}\"を検索できません。{filesize}バイトあります。2 GiB以上のファイルは検索できません。",
     "It is {filesize} bytes long; files of 2 GiB or more cannot be scanned.|{filesize}バイトあります。2 "
     "GiB以上のファイルは検索できません。"},
    {"no-block",
     "Fatal error! can not found NetworkSettingID.|致命的なエラー! NetworkSettingIDが見つかりませんでした。", nullptr},
    {"cut-short",
     "Stream read error: \"{file}\" holds only {have} bytes from the marker at offset {offset} on; the block needs "
     "{need}."
     "|ストリーム読み込みエラー: "
     "\"{file}\"にはオフセット{offset}のマーカーから{have}バイトしかありません。設定ブロックには{need}バイト必要です。",
     "Stream read error: holds only {have} bytes from the marker at offset {offset} on; the block needs {need}."
     "|ストリーム読み込みエラー: "
     "オフセット{offset}のマーカーから{have}バイトしかありません。設定ブロックには{need}バイト必要です。"},
    {"changed-behind",
     "The network setting of \"{file}\" was changed by another program since it was read; nothing was written. Open "
     "the file again."
     "|\"{file}"
     "\"のネットワーク設定は読み込んだ後にほかのプログラムによって変更されました。何も書き込んでいません。ファイルを開"
     "き直してください。",
     nullptr},
    {"never-read",
     "The network setting of \"{file}\" was never read, so it is not written; nothing was changed."
     "|\"{file}\"のネットワーク設定は読み込まれていないため、書き込みません。何も変更していません。",
     nullptr},
    {"copy-write",
     "Cannot write the copy \"{file}\": {system}. No copy was made, and nothing of it was left behind."
     "|コピー\"{file}\"を書き込めません: {system}。コピーは作られず、その一部も残っていません。",
     "{system}. No copy was made, and nothing of it was left "
     "behind.|{system}。コピーは作られず、その一部も残っていません。"},
    {"copy-exists",
     "The copy \"{file}\" already exists; it is replaced only when asked "
     "to.|コピー\"{file}\"はすでに存在します。指示がない限り置き換えません。",
     "It already exists; it is replaced only when asked to.|すでに存在します。指示がない限り置き換えません。"},
    {"copy-is-rom",
     "The copy \"{file}\" is the ROM image itself: a copy must be another "
     "file.|コピー\"{file}\"はROMファイルそのものです。コピーは別のファイルにしてください。",
     "It is the ROM image itself: a copy must be another "
     "file.|ROMファイルそのものです。コピーは別のファイルにしてください。"},
    {"copy-unconfirmed",
     "Cannot confirm the copy \"{file}\": {system}. The copy was written and the file that was there was replaced; the "
     "disk did not "
     "confirm it: check the card.|コピー\"{file}\"を確認できません: "
     "{system}。コピーを書き込み、そこにあったファイルを置き換えましたが、"
     "ディスクが確認しませんでした。カードを確かめてください。",
     "{system}. The copy was written and the file that was there was replaced; the disk did not confirm it: check the "
     "card."
     "|{system}"
     "。コピーを書き込み、そこにあったファイルを置き換えましたが、ディスクが確認しませんでした。カードを確かめてくださ"
     "い。"},
    {"server-name", "Port server name.{rule}|サーバ名が異常です。{rule}", nullptr},
    {"port", "Port number error.{rule}|ポート番号が異常です。{rule}", nullptr},
    {"port-range",
     "Range check error: {value} does not fit an unsigned 32-bit value|範囲チェックエラー: "
     "{value}は符号なし32ビット値に収まりません",
     nullptr},
    {"browser-read", "Cannot read \"{file}\": {system}|\"{file}\"を読み込めません: {system}", "{system}|{system}"},
    {"own-copy",
     "The copy \"{file}\" is where this run puts its copy of \"{other}\"; a run never replaces its own copies."
     "|コピー\"{file}\"はこの実行で\"{other}\"のコピーを置く場所です。同じ実行で作るコピーは置き換えません。",
     "This run puts its copy of {other} there; a run never replaces its own copies."
     "|この実行で{other}のコピーを置く場所です。同じ実行で作るコピーは置き換えません。"},
    {"copy-folder",
     "Cannot write the copy \"{file}\": {other} is not a folder of its own (a link or a file). No copy was made."
     "|コピー\"{file}\"を書き込めません: "
     "{other}は通常のフォルダではありません（リンクまたはファイル）。コピーは作っていません。",
     "{other} is not a folder of its own (a link or a file). No copy was made."
     "|{other}は通常のフォルダではありません（リンクまたはファイル）。コピーは作っていません。"},
    {"copy-mkdir",
     "Cannot write the copy \"{file}\": the folder {other} cannot be made: {system}. No copy was made."
     "|コピー\"{file}\"を書き込めません: フォルダ{other}を作れません: {system}。コピーは作っていません。",
     "The folder {other} cannot be made: {system}. No copy was made.|フォルダ{other}を作れません: "
     "{system}。コピーは作っていません。"},
    {"copy-name",
     "Cannot write the copy \"{file}\": its file system (FAT) refuses the name \"{other}\" (FAT takes no control "
     "characters, no "
     "\" * : < > ?, backslash or vertical bar, no space at a name's end, and under FUSE nothing outside ASCII). No "
     "copy was made."
     "|コピー\"{file}\"を書き込めません: "
     "そのファイルシステム（FAT）は名前\"{other}\"を受け付けません（FATでは制御文字、\" * : < > ?、"
     "バックスラッシュ、縦線、末尾の空白、FUSEではASCII以外の文字は使えません）。コピーは作っていません。",
     "Its file system (FAT) refuses the name \"{other}\" (FAT takes no control characters, no \" * : < > ?, backslash "
     "or vertical "
     "bar, no space at a name's end, and under FUSE nothing outside ASCII). No copy was made."
     "|そのファイルシステム（FAT）は名前\"{other}\"を受け付けません（FATでは制御文字、\" * : < > "
     "?、バックスラッシュ、縦線、末尾の空白、"
     "FUSEではASCII以外の文字は使えません）。コピーは作っていません。"},
    {"zip-unreadable",
     "Cannot read the zip \"{file}\": its central directory is missing or "
     "damaged.|zip\"{file}\"を読み込めません。セントラルディレクトリがないか壊れています。",
     "Its central directory is missing or damaged; it cannot be read as a "
     "zip.|セントラルディレクトリがないか壊れているため、zipとして読み込めません。"},
    {"zip-past-end",
     "The member \"{other}\" of the zip \"{file}\" reaches past the end of the zip ({filesize} bytes); the zip is cut "
     "short or damaged."
     "|zip\"{file}\"のメンバ\"{other}\"がzipの終わり（{filesize}"
     "バイト）を越えています。zipが途中で切れているか壊れています。",
     "Its member \"{other}\" reaches past the end of the zip ({filesize} bytes); the zip is cut short or damaged."
     "|メンバ\"{other}\"がzipの終わり（{filesize}バイト）を越えています。zipが途中で切れているか壊れています。"},
    {"zip-overlap",
     "The member \"{other}\" of the zip \"{file}\" overlaps another member or the zip's directory; such a zip is "
     "refused."
     "|zip\"{file}\"のメンバ\"{other}"
     "\"がほかのメンバかzipのディレクトリと重なっています。このようなzipは読み込みません。",
     "Its member \"{other}\" overlaps another member or the zip's directory; such a zip is refused."
     "|メンバ\"{other}\"がほかのメンバかzipのディレクトリと重なっています。このようなzipは読み込みません。"},
    {"zip-local-header",
     "The member \"{other}\" of the zip \"{file}\" is damaged: its local header does not agree with the zip's "
     "directory."
     "|zip\"{file}\"のメンバ\"{other}\"は壊れています。ローカルヘッダがzipのディレクトリと一致しません。",
     "Its member \"{other}\" is damaged: its local header does not agree with the zip's directory."
     "|メンバ\"{other}\"は壊れています。ローカルヘッダがzipのディレクトリと一致しません。"},
    {"zip-encrypted",
     "The member \"{other}\" of the zip \"{file}\" is encrypted; unpack it with its password first."
     "|zip\"{file}\"のメンバ\"{other}\"は暗号化されています。先にパスワードで展開してください。",
     "Its member \"{other}\" is encrypted; unpack it with its password "
     "first.|メンバ\"{other}\"は暗号化されています。先にパスワードで展開してください。"},
    {"zip-method",
     "The member \"{other}\" of the zip \"{file}\" is compressed by method {method}; only stored (0) and deflated (8) "
     "members can be read."
     "|zip\"{file}\"のメンバ\"{other}\"は方式{method}"
     "で圧縮されています。読み込めるのは無圧縮（0）とdeflate（8）のメンバだけです。",
     "Its member \"{other}\" is compressed by method {method}; only stored (0) and deflated (8) members can be read."
     "|メンバ\"{other}\"は方式{method}で圧縮されています。読み込めるのは無圧縮（0）とdeflate（8）のメンバだけです。"},
    {"zip-too-large",
     "The member \"{other}\" of the zip \"{file}\" would be {declared} bytes long; ROMs of 2 GiB or more cannot be "
     "read, so it is not unpacked."
     "|zip\"{file}\"のメンバ\"{other}\"は{declared}バイトになります。2 GiB以上のROMは読み込めないため、展開しません。",
     "Its member \"{other}\" would be {declared} bytes long; ROMs of 2 GiB or more cannot be read, so it is not "
     "unpacked."
     "|メンバ\"{other}\"は{declared}バイトになります。2 GiB以上のROMは読み込めないため、展開しません。"},
    {"zip-longer",
     "The member \"{other}\" of the zip \"{file}\" unpacks to more than the {declared} bytes the zip declares; "
     "unpacking was stopped there."
     "|zip\"{file}\"のメンバ\"{other}\"はzipが示す{declared}バイトより長く展開されます。そこで展開を止めました。",
     "Its member \"{other}\" unpacks to more than the {declared} bytes the zip declares; unpacking was stopped there."
     "|メンバ\"{other}\"はzipが示す{declared}バイトより長く展開されます。そこで展開を止めました。"},
    {"zip-shorter",
     "The member \"{other}\" of the zip \"{file}\" unpacks to {have} bytes, not the {declared} bytes the zip declares."
     "|zip\"{file}\"のメンバ\"{other}\"は展開すると{have}バイトで、zipが示す{declared}バイトではありません。",
     "Its member \"{other}\" unpacks to {have} bytes, not the {declared} bytes the zip declares."
     "|メンバ\"{other}\"は展開すると{have}バイトで、zipが示す{declared}バイトではありません。"},
    {"zip-crc",
     "The member \"{other}\" of the zip \"{file}\" is damaged: its CRC-32 does not match the one the zip declares."
     "|zip\"{file}\"のメンバ\"{other}\"は壊れています。CRC-32がzipの示す値と一致しません。",
     "Its member \"{other}\" is damaged: its CRC-32 does not match the one the zip declares."
     "|メンバ\"{other}\"は壊れています。CRC-32がzipの示す値と一致しません。"},
    {"zip-inflate",
     "The member \"{other}\" of the zip \"{file}\" is damaged: its compressed data cannot be unpacked."
     "|zip\"{file}\"のメンバ\"{other}\"は壊れています。圧縮データを展開できません。",
     "Its member \"{other}\" is damaged: its compressed data cannot be "
     "unpacked.|メンバ\"{other}\"は壊れています。圧縮データを展開できません。"},
    {"zip-no-rom", "The zip \"{file}\" holds no .nds file.|zip\"{file}\"には.ndsファイルがありません。",
     "It holds no .nds file.|.ndsファイルがありません。"},
    {"zip-several",
     "The zip \"{file}\" holds {count} .nds files ({other}); name one as \"{file}:NAME\"."
     "|zip\"{file}\"には.ndsファイルが{count}個あります（{other}）。\"{file}:名前\"のように一つを指定してください。",
     "It holds {count} .nds files ({other}); name one as "
     "\"{file}:NAME\".|.ndsファイルが{count}個あります（{other}）。\"{file}:名前\"のように一つを指定してください。"},
    {"zip-no-member",
     "The zip \"{file}\" holds no member \"{other}\".|zip\"{file}\"にはメンバ\"{other}\"がありません。",
     "It holds no member \"{other}\".|メンバ\"{other}\"がありません。"},
    {"replaced",
     "The file \"{file}\" was replaced while the setting was written: the setting went into the file that was there "
     "before, and "
     "nothing at this path "
     "changed.|設定の書き込み中にファイル\"{file}\"が置き換えられました。設定は元のファイルに書き込まれ、"
     "このパスのファイルは何も変更されていません。",
     "the file was replaced while the setting was written: the setting went into the file that was there before, and "
     "nothing at "
     "this path "
     "changed|"
     "設定の書き込み中にファイルが置き換えられました。設定は元のファイルに書き込まれ、このパスのファイルは何も変更され"
     "ていません"},
    {"changed-during-measurement",
     "The network setting of \"{file}\" changed during the measurement; no copy was made."
     "|測定中に\"{file}\"のネットワーク設定が変更されました。コピーは作っていません。",
     "the network setting changed during the measurement; no copy was "
     "made|測定中にネットワーク設定が変更されました。コピーは作っていません"},
    {"zip-not-rewritten",
     "The zip \"{file}\" is never rewritten; give --output COPY.nds for a patched copy of its ROM."
     "|zip\"{file}\"は書き換えません。--output コピー.ndsを指定すると、そのROMを変更したコピーを作ります。",
     "a zip is never rewritten; give --output COPY.nds for a patched copy of its ROM|"
     "zipは書き換えません。--output コピー.ndsを指定すると、そのROMを変更したコピーを作ります"},
    {"mismatch", "\"{file}\": {detail}|\"{file}\": {detail}", "{detail}|{detail}"},
    {"range",
     "Integer overflow: {left} + {right} does not fit an unsigned 32-bit value|整数オーバーフロー: {left} + "
     "{right}は符号なし32ビット値に収まりません",
     nullptr},
    {"language-write",
     "Cannot write the language setting to \"{file}\": the file or its folder is not writable."
     "|言語設定を\"{file}\"に書き込めません。ファイルかフォルダに書き込めません。",
     nullptr},
    {"no-reply", "{echo}|{echo}", "{echoreason}|{echoreason}"},
    {"ping-not-allowed", "{echo}|{echo}", "{echoreason}|{echoreason}"},
    {"ping-unusable", "{echo}|{echo}", "{echoreason}|{echoreason}"},
    {"no-host", "{echo}|{echo}", "{echoreason}|{echoreason}"},
};
// Stops the build when a kind is added or removed without its row. It counts rows only: two rows
// in the wrong order would pass and show each other's text, so a new row goes at the same place as
// its enumerator.
static_assert(sizeof Table / sizeof Table[0] == fkFaultKindCount);

// Why a method's test ended, indexed by TEchoReason: its kind, the sentence
// a box and ndsnetset's line show, and where JSON's reason has always said
// it otherwise, that (null: the sentence).
struct TEchoTexts {
    // Many reasons share one kind: a refused connection, a time-out and a failed send are all
    // fkNoReply. The kind decides the code a fault reports, the reason its wording.
    TFaultKind Kind;
    const char *Whole;
    const char *Reason;
};
// The four echo rows of Table hold just {echo} and {echoreason}, so their wording is found here.
// With Ms 1000, the second row gives "No reply within 1000 ms." as the whole text and "no reply
// within 1000 ms" as the reason. These texts must not name {echo} or {echoreason} themselves: Fill
// would then call itself without end.
constexpr TEchoTexts EchoTexts[] = {
    {fkNoReply, "|", nullptr},
    {fkNoReply, "No reply within {ms} ms.|{ms}ミリ秒以内に応答がありません。",
     "no reply within {ms} ms|{ms}ミリ秒以内に応答がありません"},
    {fkNoReply, "The last reply was not an echo reply.|最後の応答がエコー応答ではありません。",
     "the last reply was not an echo reply|最後の応答がエコー応答ではありません"},
    {fkNoReply,
     "Cannot send an echo request to \"{host}\": {system}.|\"{host}\"へエコー要求を送信できません: {system}。",
     nullptr},
    {fkNoReply,
     "Cannot receive the echo reply from \"{host}\": {system}.|\"{host}\"からのエコー応答を受信できません: {system}。",
     nullptr},
    {fkNoReply,
     "Cannot open a TCP socket to connect to \"{host}\": {system}.|\"{host}\"に接続するTCPソケットを開けません: "
     "{system}。",
     nullptr},
    {fkNoReply, "Cannot wait for the connection to \"{host}\": {system}.|\"{host}\"への接続を待てません: {system}。",
     nullptr},
    {fkNoReply, "Port {port} of \"{host}\" refused the connection.|\"{host}\"のポート{port}は接続を拒否しました。",
     "refused the connection|接続を拒否しました"},
    {fkNoReply,
     "Port {port} of \"{host}\" gave no answer within {ms} "
     "ms.|\"{host}\"のポート{port}は{ms}ミリ秒以内に応答しませんでした。",
     "gave no answer within {ms} ms|{ms}ミリ秒以内に応答しませんでした"},
    {fkNoReply,
     "Port {port} of \"{host}\" could not be reached "
     "({system}).|\"{host}\"のポート{port}は接続できませんでした（{system}）。",
     "could not be reached ({system})|接続できませんでした（{system}）"},
    {fkPingNotAllowed,
     "Cannot open an ICMP socket: {system}. Allow ping sockets for your group (sysctl net.ipv4.ping_group_range), "
     "or install the package (or give its echo helper the right: setcap cap_net_raw+p {other}).|"
     "ICMPソケットを開けません: {system}。グループにpingソケットを許可する（sysctl net.ipv4.ping_group_range）か、"
     "パッケージをインストールしてください（またはエコー補助プログラムに権限を与えてください: setcap cap_net_raw+p "
     "{other}）。",
     nullptr},
    {fkPingNotAllowed,
     "Cannot open the system's ICMP helper to ping \"{host}\": "
     "{system}.|\"{host}\"へpingするためのシステムのICMPヘルパーを開けません: {system}。",
     nullptr},
    {fkPingUnusable, "The echo helper {other} {helper}.|エコー補助プログラム{other}は{helper}。", nullptr},
    {fkPingUnusable, "The echo helper {other} {helper}.|エコー補助プログラム{other}は{helper}。", nullptr},
    {fkNoHost, "Cannot resolve host \"{host}\": {system}.|ホスト\"{host}\"を解決できません: {system}。", nullptr},
    {fkNoHost,
     "Cannot resolve host \"{host}\": the look-up was given up.|ホスト\"{host}\"を解決できません: "
     "名前の検索を中止しました。",
     nullptr},
    {fkNoHost,
     "\"{host}\" is {address}, not one host: no echo request is sent to "
     "it.|\"{host}\"は{address}で、1台のホストではありません。エコー要求は送りません。",
     nullptr},
    {fkNoHost, "(empty host or port 0)|（ホストが空か、ポートが0です）", nullptr},
};
// Relies on ewNoHostOrPort0 being the last reason. One added after it would not be noticed here,
// and EchoTextsOf would treat it as ewNone until both name the new last one.
static_assert(sizeof EchoTexts / sizeof EchoTexts[0] == ewNoHostOrPort0 + 1);

// Indexed by TAddressClass.
const char *const AddressTexts[] = {
    "the unspecified address|未指定アドレス",
    "a multicast address|マルチキャストアドレス",
    "a broadcast or reserved address|ブロードキャストまたは予約済みのアドレス",
    "an IPv4 address written as IPv6|IPv6形式で書かれたIPv4アドレス",
};

// Indexed by THelperFault: what follows "The echo helper PATH".
const char *const HelperTexts[] = {
    "|",
    "cannot be started ({words}: {system})|を起動できません（{words}: {system}）",
    "sent a message of {a} bytes where {b} belong|{b}バイトのところに{a}バイトのメッセージを送りました",
    "speaks version {a}, not {b}|バージョン{a}を話します（{b}ではありません）",
    "ended before it was ready|準備ができる前に終了しました",
    "was not ready within {a} ms|{a}ミリ秒以内に準備ができませんでした",
    "refused a time-out under {a} ms|{a}ミリ秒未満のタイムアウトを拒否しました",
    "refused an address that is not one host|1台のホストではないアドレスを拒否しました",
    "refused the request as malformed|要求を不正な形式として拒否しました",
    "ended|終了しました",
    "gave no answer within {a} ms|{a}ミリ秒以内に応答しませんでした",
    "gave an answer of no known kind ({a})|不明な種類の応答を返しました（{a}）",
    "answered {a} ms after a request given {b} ms|{b}ミリ秒を与えた要求に{a}ミリ秒後に応答しました",
    "answered that no reply came {a} ms into a request given {b} "
    "ms|{b}ミリ秒を与えた要求に、{a}ミリ秒で応答なしと答えました",
    "{system}|{system}",
    ("was late by {a} ms in all in this test (its hello, and its answers past their time-outs)|"
     "このテストで合計{a}ミリ秒遅れました（準備の知らせと、タイムアウトを過ぎた応答）"),
    "kept failing for {a} ms (first: {first})|{a}ミリ秒の間失敗し続けました（最初: {first}）",
};
// The same bond for the helper's failures: hfKeptFailing has to stay the last of them, here and in
// the range check of HelperText.
static_assert(sizeof HelperTexts / sizeof HelperTexts[0] == hfKeptFailing + 1);

// Indexed by the fault's Rule, through FieldRuleText. The texts are fragments without a full stop,
// because {rule} sets them in brackets after a sentence. They go through Fill like the others,
// which is how {namebytes} gets its number.
const char *RuleTexts[] = {
    "|",
    "a character the system's character set cannot hold|システムの文字セットで表せない文字",
    "a zero byte|ゼロのバイト",
    "a control character|制御文字",
    "empty|空です",
    "{namebytes} bytes; it must be under 127|{namebytes}バイト。127バイト未満にしてください",
    "not a whole number from 1 to 2147483647|1〜2147483647の整数ではありません",
};
static_assert(ServerNameLimit == 127); // the rule's text says so

// Every look-up by kind goes through here, so a value outside the enum never indexes past Table.
// It gets the row of fkOther instead. The reference is to a constant table and stays valid for the
// whole run.
const TFaultTexts &TextsOf(TFaultKind kind)
{
    return kind >= fkNone && kind < fkFaultKindCount ? Table[kind] : Table[fkOther];
}

// The same guard for reasons: anything outside the known ones gets the row of ewNone, whose two
// halves are empty, so the text is empty rather than wrong.
const TEchoTexts &EchoTextsOf(TEchoReason reason)
{
    return EchoTexts[reason > ewNone && reason <= ewNoHostOrPort0 ? reason : ewNone];
}

// The names in format, each filled by name(what, out); text outside them as it is.
template <typename F> std::string FillNames(const std::string &format, F &&fill)
{
    // Text already in out is not searched again: a file called "{system}.nds" shows up under just
    // that name, its braces untouched.
    std::string out;
    for (size_t i = 0; i < format.size();) {
        const size_t open = format.find('{', i);
        // A "{" without a "}" after it counts as plain text. Where no "{" is left, close takes
        // over npos, so the one test below covers both cases.
        const size_t close = open == std::string::npos ? open : format.find('}', open);
        if (close == std::string::npos) {
            // Copies what is left, including an unclosed brace, and ends the loop.
            out.append(format, i, std::string::npos);
            break;
        }
        out.append(format, i, open - i);
        // The view points into format and is good only during the call. A name that fill does not
        // know adds nothing, so it vanishes from the text together with its braces; a misspelt
        // name in a table shows up as a gap, not as an error.
        fill(std::string_view(format.data() + open + 1, close - open - 1), out);
        // Goes on behind the closing brace, so each round moves forward. In "Port {port} of" the
        // brace opens at 5 and closes at 10: "Port " is copied, the number is added, and the next
        // round starts at 11 with " of".
        i = close + 1;
    }
    return out;
}

// What the helper did, in a language; its own line after it where it left one.
std::string HelperText(const THelperWhat &what, const THelperWhat &first, TLanguage language)
{
    // A kind out of range falls back to hfNone, whose text is empty in both languages.
    const char *format = HelperTexts[what.Kind > hfNone && what.Kind <= hfKeptFailing ? what.Kind : hfNone];
    // {first} brings in the text of an earlier failure through a nested call. That call gets an
    // empty THelperWhat as its own first, so the chain ends after one earlier failure. The
    // language is passed on, so the inserted part matches the sentence around it.
    std::string out = FillNames(TextHalf(format, language), [&](std::string_view name, std::string &into) {
        if (name == "a")
            into += std::to_string(what.A);
        else if (name == "b")
            into += std::to_string(what.B);
        else if (name == "words")
            into += what.Words;
        else if (name == "system")
            into += what.System;
        else if (name == "first")
            into += HelperText(first, THelperWhat(), language);
    });
    // The texts of these kinds have no {words} in them, so what the helper itself wrote is put
    // after the sentence. Other kinds either place Words themselves or leave it out.
    const bool endsInItsLine = what.Kind == hfVersion || what.Kind == hfEndedEarly || what.Kind == hfNotReady;
    // The test for empty keeps a lone ": " from ending the sentence. Words is added as it is in
    // both languages.
    if (endsInItsLine && !what.Words.empty())
        out += ": " + what.Words;
    return out;
}

// The data named in format, one half of it filled.
std::string Fill(const char *bilingual, const TFault &f, TLanguage language)
{
    // The half is taken before any data goes in, so a "|" in a file name or a system message
    // cannot move the split. {echo}, {echoreason} and {rule} come back to this function with
    // another table's text and the same fault; that ends because those texts name only plain data,
    // an address or a helper. A name new to the tables needs a branch here, or it is dropped
    // without a trace.
    return FillNames(TextHalf(bilingual, language), [&](std::string_view name, std::string &into) {
        if (name == "file")
            into += f.File;
        else if (name == "system")
            into += f.System;
        else if (name == "restore")
            into += f.RestoreSystem;
        else if (name == "host")
            into += f.Host;
        else if (name == "detail")
            into += f.Detail;
        else if (name == "other")
            into += f.Other;
        else if (name == "offset")
            into += std::to_string(f.Offset);
        else if (name == "filesize")
            into += std::to_string(f.FileSize);
        else if (name == "have")
            into += std::to_string(f.Have);
        else if (name == "need")
            into += std::to_string(f.Need);
        else if (name == "declared")
            into += std::to_string(f.Declared);
        else if (name == "count")
            into += std::to_string(f.Count);
        else if (name == "namebytes")
            into += std::to_string(f.NameBytes);
        else if (name == "value")
            into += std::to_string(f.Value);
        else if (name == "method")
            into += std::to_string(f.Method);
        else if (name == "left")
            into += std::to_string(f.Left);
        else if (name == "right")
            into += std::to_string(f.Right);
        else if (name == "port")
            into += std::to_string(f.Port);
        else if (name == "ms")
            into += std::to_string(f.Ms);
        else if (name == "address")
            into += TextHalf(
                AddressTexts[f.Address >= acUnspecified && f.Address <= acV4AsV6 ? f.Address : acBroadcast], language);
        else if (name == "helper")
            into += HelperText(f.Helper, f.HelperFirst, language);
        else if (name == "echo")
            into += Fill(EchoTextsOf(f.Echo).Whole, f, language);
        else if (name == "echoreason") {
            // The same fallback as in FaultReason, one table further down: a reason without a
            // short form of its own gives its full sentence. It has to be made here because the
            // row in Table holds only the name {echoreason}.
            const TEchoTexts &t = EchoTextsOf(f.Echo);
            into += Fill(t.Reason ? t.Reason : t.Whole, f, language);
        } else if (name == "text")
            into += f.Text;
        else if (name == "rule") {
            // The space and the brackets are added only with a rule, so a plain fault ends at
            // "Port server name.". For a name of 130 bytes the text becomes "Port server name.
            // (130 bytes; it must be under 127)".
            if (f.Rule != frNone)
                into += " (" + FieldRuleText(f, language) + ")";
        }
    });
}
} // namespace

// bilingual must not be null, since the view measures its length. A text without a bar comes back
// whole in either language.
std::string TextHalf(const char *bilingual, TLanguage language)
{
    std::string_view out;
    // The result is ignored on purpose of the fallback: out is set in both cases, to the half or
    // to the whole text.
    BilingualHalf(std::string_view(bilingual), language, out);
    // Copied into a string of its own, so the caller may keep it or change it whatever happens to
    // bilingual.
    return std::string(out);
}

// Sets only what the two strings and the reason give. A text may also name the port, the time-out,
// the address or the helper's failure; the caller fills in those fields before it asks for the
// text.
TFault EchoFault(TEchoReason reason, std::string host, std::string system)
{
    TFault f;
    // Taken from the table, so that kind and reason cannot disagree. The kind has to be one whose
    // row in Table leads to {echo}; with another one the reason would never be shown.
    f.Kind = EchoTextsOf(reason).Kind;
    f.Echo = reason;
    f.Host = std::move(host);
    f.System = std::move(system);
    return f;
}

// The code is the same in every language and holds no data, so it suits callers that compare it,
// such as "file-open" or "in-use". The pointer is to a constant text: nobody frees it.
const char *FaultCode(TFaultKind kind) { return TextsOf(kind).Code; }

// Fields that the kind's text does not name are ignored, so a fault may carry more data than it
// shows. One that is named but was left unset appears with whatever value it holds, so the code
// that makes a fault has to set each field its row uses.
std::string FaultText(const TFault &fault, TLanguage language)
{
    return Fill(TextsOf(fault.Kind).Whole, fault, language);
}

// The form for a line that already starts with the file's name. A fault of the kind "file-shorter"
// on a.nds gives "the file became shorter." here, where FaultText gives the sentence with "Cannot
// read file" and the name in front.
std::string FaultReason(const TFault &fault, TLanguage language)
{
    const TFaultTexts &t = TextsOf(fault.Kind);
    // A row without a short form, such as "changed-behind", gives its whole text, file name
    // included. The choice is made before Fill, which cannot take a null text.
    return Fill(t.Reason ? t.Reason : t.Whole, fault, language);
}

// The rule alone, without brackets, for a caller that shows it beside the field; Fill uses it too
// and adds the brackets itself.
std::string FieldRuleText(const TFault &fault, TLanguage language)
{
    // No rule, or a number outside the list, gives an empty text. The test also guards the index
    // below, so frPortNumber has to remain the last rule, or the check has to move along with the
    // list.
    if (fault.Rule <= frNone || fault.Rule > frPortNumber)
        return std::string();
    // Needs the whole fault and not just its Rule, because the rule on length shows the NameBytes
    // it was broken with.
    return Fill(RuleTexts[fault.Rule], fault, language);
}
