#include "BlockFault.h"
#include "Bilingual.h"
#include "BlockCodec.h"

#include <string_view>

namespace {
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
    {"file-open", "Cannot open file \"{file}\". {system}.|ファイル\"{file}\"を開けません。{system}。", "{system}.|{system}。"},
    {"not-regular", "Cannot open file \"{file}\". It is not a regular file.|ファイル\"{file}\"を開けません。通常のファイルではありません。",
     "It is not a regular file.|通常のファイルではありません。"},
    {"in-use", "Cannot open file \"{file}\". It is in use by another process.|ファイル\"{file}\"を開けません。ほかのプロセスが使用中です。",
     "It is in use by another process.|ほかのプロセスが使用中です。"},
    {"ambiguous-name",
     "Cannot open file \"{file}\". More than one file in its folder has this name as it is shown; rename one of them."
     "|ファイル\"{file}\"を開けません。フォルダ内に、表示上この名前になるファイルが複数あります。どれかの名前を変えてください。",
     "More than one file in its folder has this name as it is shown; rename one of them."
     "|フォルダ内に、表示上この名前になるファイルが複数あります。どれかの名前を変えてください。"},
    {"file-read", "Cannot read file \"{file}\". {system}.|ファイル\"{file}\"を読み込めません。{system}。", "{system}.|{system}。"},
    {"file-shorter", "Cannot read file \"{file}\". the file became shorter.|ファイル\"{file}\"を読み込めません。ファイルが短くなりました。",
     "the file became shorter.|ファイルが短くなりました。"},
    {"file-write", "Cannot write file \"{file}\". {system}.|ファイル\"{file}\"に書き込めません。{system}。", "{system}.|{system}。"},
    {"file-write-restored",
     "Cannot write file \"{file}\". {system}. The block as it was read was put back.|ファイル\"{file}\"に書き込めません。{system}。"
     " 読み込んだときの設定ブロックを書き戻しました。",
     "{system}. The block as it was read was put back.|{system}。 読み込んだときの設定ブロックを書き戻しました。"},
    {"file-write-damaged",
     "Cannot write file \"{file}\". {system}. Putting back the block as it was read failed too ({system2}); the block at offset "
     "{offset} may be damaged.|ファイル\"{file}\"に書き込めません。{system}。 読み込んだときの設定ブロックの書き戻しにも失敗しました"
     "（{system2}）。オフセット{offset}の設定ブロックは壊れているかもしれません。",
     "{system}. Putting back the block as it was read failed too ({system2}); the block at offset {offset} may be damaged."
     "|{system}。 読み込んだときの設定ブロックの書き戻しにも失敗しました（{system2}）。オフセット{offset}の設定ブロックは壊れているかもしれません。"},
    {"past-end",
     "Cannot write file \"{file}\". The block at offset {offset} would reach past the end of the file ({size} bytes); nothing was written."
     "|ファイル\"{file}\"に書き込めません。オフセット{offset}の設定ブロックがファイルの終わり（{size}バイト）を越えます。何も書き込んでいません。",
     "The block at offset {offset} would reach past the end of the file ({size} bytes); nothing was written."
     "|オフセット{offset}の設定ブロックがファイルの終わり（{size}バイト）を越えます。何も書き込んでいません。"},
    {"file-close",
     "Cannot close file \"{file}\". {system}. The new setting had been written and flushed to disk."
     "|ファイル\"{file}\"を閉じられません。{system}。新しい設定は書き込んでディスクに反映済みです。",
     "{system}. The new setting had been written and flushed to disk.|{system}。新しい設定は書き込んでディスクに反映済みです。"},
    {"no-memory", "Cannot scan file \"{file}\". Out of memory.|ファイル\"{file}\"を検索できません。メモリが足りません。",
     "Out of memory.|メモリが足りません。"},
    {"empty", "Cannot scan file \"{file}\". The file is empty.|ファイル\"{file}\"を検索できません。ファイルが空です。",
     "The file is empty.|ファイルが空です。"},
    {"too-large",
     "Cannot scan file \"{file}\". It is {size} bytes long; files of 2 GiB or more cannot be scanned."
     "|ファイル\"{file}\"を検索できません。{size}バイトあります。2 GiB以上のファイルは検索できません。",
     "It is {size} bytes long; files of 2 GiB or more cannot be scanned.|{size}バイトあります。2 GiB以上のファイルは検索できません。"},
    {"no-block", "Fatal error! can not found NetworkSettingID.|致命的なエラー! NetworkSettingIDが見つかりませんでした。", nullptr},
    {"cut-short",
     "Stream read error: \"{file}\" holds only {size} bytes from the marker at offset {offset} on; the block needs {need}."
     "|ストリーム読み込みエラー: \"{file}\"にはオフセット{offset}のマーカーから{size}バイトしかありません。設定ブロックには{need}バイト必要です。",
     "Stream read error: holds only {size} bytes from the marker at offset {offset} on; the block needs {need}."
     "|ストリーム読み込みエラー: オフセット{offset}のマーカーから{size}バイトしかありません。設定ブロックには{need}バイト必要です。"},
    {"changed-behind",
     "The network setting of \"{file}\" was changed by another program since it was read; nothing was written. Open the file again."
     "|\"{file}\"のネットワーク設定は読み込んだ後にほかのプログラムによって変更されました。何も書き込んでいません。ファイルを開き直してください。",
     nullptr},
    {"never-read",
     "The network setting of \"{file}\" was never read, so it is not written; nothing was changed."
     "|\"{file}\"のネットワーク設定は読み込まれていないため、書き込みません。何も変更していません。",
     nullptr},
    {"copy-write",
     "Cannot write the copy \"{file}\": {system}. No copy was made, and nothing of it was left behind."
     "|コピー\"{file}\"を書き込めません: {system}。コピーは作られず、その一部も残っていません。",
     "{system}. No copy was made, and nothing of it was left behind.|{system}。コピーは作られず、その一部も残っていません。"},
    {"copy-exists",
     "The copy \"{file}\" already exists; it is replaced only when asked to.|コピー\"{file}\"はすでに存在します。指示がない限り置き換えません。",
     "It already exists; it is replaced only when asked to.|すでに存在します。指示がない限り置き換えません。"},
    {"copy-is-rom",
     "The copy \"{file}\" is the ROM image itself: a copy must be another file.|コピー\"{file}\"はROMファイルそのものです。コピーは別のファイルにしてください。",
     "It is the ROM image itself: a copy must be another file.|ROMファイルそのものです。コピーは別のファイルにしてください。"},
    {"copy-unconfirmed",
     "Cannot confirm the copy \"{file}\": {system}. The copy was written and the file that was there was replaced; the disk did not "
     "confirm it: check the card.|コピー\"{file}\"を確認できません: {system}。コピーを書き込み、そこにあったファイルを置き換えましたが、"
     "ディスクが確認しませんでした。カードを確かめてください。",
     "{system}. The copy was written and the file that was there was replaced; the disk did not confirm it: check the card."
     "|{system}。コピーを書き込み、そこにあったファイルを置き換えましたが、ディスクが確認しませんでした。カードを確かめてください。"},
    {"server-name", "Port server name.{rule}|サーバ名が異常です。{rule}", nullptr},
    {"port", "Port number error.{rule}|ポート番号が異常です。{rule}", nullptr},
    {"port-range", "Range check error: {value} does not fit an unsigned 32-bit value|範囲チェックエラー: {value}は符号なし32ビット値に収まりません",
     nullptr},
    {"browser-read", "Cannot read \"{file}\": {system}|\"{file}\"を読み込めません: {system}", "{system}|{system}"},
    {"own-copy",
     "The copy \"{file}\" is where this run puts its copy of \"{other}\"; a run never replaces its own copies."
     "|コピー\"{file}\"はこの実行で\"{other}\"のコピーを置く場所です。同じ実行で作るコピーは置き換えません。",
     "This run puts its copy of {other} there; a run never replaces its own copies."
     "|この実行で{other}のコピーを置く場所です。同じ実行で作るコピーは置き換えません。"},
    {"copy-folder",
     "Cannot write the copy \"{file}\": {other} is not a folder of its own (a link or a file). No copy was made."
     "|コピー\"{file}\"を書き込めません: {other}は通常のフォルダではありません（リンクまたはファイル）。コピーは作っていません。",
     "{other} is not a folder of its own (a link or a file). No copy was made."
     "|{other}は通常のフォルダではありません（リンクまたはファイル）。コピーは作っていません。"},
    {"copy-mkdir",
     "Cannot write the copy \"{file}\": the folder {other} cannot be made: {system}. No copy was made."
     "|コピー\"{file}\"を書き込めません: フォルダ{other}を作れません: {system}。コピーは作っていません。",
     "The folder {other} cannot be made: {system}. No copy was made.|フォルダ{other}を作れません: {system}。コピーは作っていません。"},
    {"copy-name",
     "Cannot write the copy \"{file}\": its file system (FAT) refuses the name \"{other}\" (FAT takes no control characters, no "
     "\" * : < > ?, backslash or vertical bar, no space at a name's end, and under FUSE nothing outside ASCII). No copy was made."
     "|コピー\"{file}\"を書き込めません: そのファイルシステム（FAT）は名前\"{other}\"を受け付けません（FATでは制御文字、\" * : < > ?、"
     "バックスラッシュ、縦線、末尾の空白、FUSEではASCII以外の文字は使えません）。コピーは作っていません。",
     "Its file system (FAT) refuses the name \"{other}\" (FAT takes no control characters, no \" * : < > ?, backslash or vertical "
     "bar, no space at a name's end, and under FUSE nothing outside ASCII). No copy was made."
     "|そのファイルシステム（FAT）は名前\"{other}\"を受け付けません（FATでは制御文字、\" * : < > ?、バックスラッシュ、縦線、末尾の空白、"
     "FUSEではASCII以外の文字は使えません）。コピーは作っていません。"},
    {"zip-unreadable",
     "Cannot read the zip \"{file}\": its central directory is missing or damaged.|zip\"{file}\"を読み込めません。セントラルディレクトリがないか壊れています。",
     "Its central directory is missing or damaged; it cannot be read as a zip.|セントラルディレクトリがないか壊れているため、zipとして読み込めません。"},
    {"zip-past-end",
     "The member \"{other}\" of the zip \"{file}\" reaches past the end of the zip ({size} bytes); the zip is cut short or damaged."
     "|zip\"{file}\"のメンバ\"{other}\"がzipの終わり（{size}バイト）を越えています。zipが途中で切れているか壊れています。",
     "Its member \"{other}\" reaches past the end of the zip ({size} bytes); the zip is cut short or damaged."
     "|メンバ\"{other}\"がzipの終わり（{size}バイト）を越えています。zipが途中で切れているか壊れています。"},
    {"zip-overlap",
     "The member \"{other}\" of the zip \"{file}\" overlaps another member or the zip's directory; such a zip is refused."
     "|zip\"{file}\"のメンバ\"{other}\"がほかのメンバかzipのディレクトリと重なっています。このようなzipは読み込みません。",
     "Its member \"{other}\" overlaps another member or the zip's directory; such a zip is refused."
     "|メンバ\"{other}\"がほかのメンバかzipのディレクトリと重なっています。このようなzipは読み込みません。"},
    {"zip-local-header",
     "The member \"{other}\" of the zip \"{file}\" is damaged: its local header does not agree with the zip's directory."
     "|zip\"{file}\"のメンバ\"{other}\"は壊れています。ローカルヘッダがzipのディレクトリと一致しません。",
     "Its member \"{other}\" is damaged: its local header does not agree with the zip's directory."
     "|メンバ\"{other}\"は壊れています。ローカルヘッダがzipのディレクトリと一致しません。"},
    {"zip-encrypted",
     "The member \"{other}\" of the zip \"{file}\" is encrypted; unpack it with its password first."
     "|zip\"{file}\"のメンバ\"{other}\"は暗号化されています。先にパスワードで展開してください。",
     "Its member \"{other}\" is encrypted; unpack it with its password first.|メンバ\"{other}\"は暗号化されています。先にパスワードで展開してください。"},
    {"zip-method",
     "The member \"{other}\" of the zip \"{file}\" is compressed by method {value}; only stored (0) and deflated (8) members can be read."
     "|zip\"{file}\"のメンバ\"{other}\"は方式{value}で圧縮されています。読み込めるのは無圧縮（0）とdeflate（8）のメンバだけです。",
     "Its member \"{other}\" is compressed by method {value}; only stored (0) and deflated (8) members can be read."
     "|メンバ\"{other}\"は方式{value}で圧縮されています。読み込めるのは無圧縮（0）とdeflate（8）のメンバだけです。"},
    {"zip-too-large",
     "The member \"{other}\" of the zip \"{file}\" would be {size} bytes long; ROMs of 2 GiB or more cannot be read, so it is not unpacked."
     "|zip\"{file}\"のメンバ\"{other}\"は{size}バイトになります。2 GiB以上のROMは読み込めないため、展開しません。",
     "Its member \"{other}\" would be {size} bytes long; ROMs of 2 GiB or more cannot be read, so it is not unpacked."
     "|メンバ\"{other}\"は{size}バイトになります。2 GiB以上のROMは読み込めないため、展開しません。"},
    {"zip-longer",
     "The member \"{other}\" of the zip \"{file}\" unpacks to more than the {need} bytes the zip declares; unpacking was stopped there."
     "|zip\"{file}\"のメンバ\"{other}\"はzipが示す{need}バイトより長く展開されます。そこで展開を止めました。",
     "Its member \"{other}\" unpacks to more than the {need} bytes the zip declares; unpacking was stopped there."
     "|メンバ\"{other}\"はzipが示す{need}バイトより長く展開されます。そこで展開を止めました。"},
    {"zip-shorter",
     "The member \"{other}\" of the zip \"{file}\" unpacks to {size} bytes, not the {need} bytes the zip declares."
     "|zip\"{file}\"のメンバ\"{other}\"は展開すると{size}バイトで、zipが示す{need}バイトではありません。",
     "Its member \"{other}\" unpacks to {size} bytes, not the {need} bytes the zip declares."
     "|メンバ\"{other}\"は展開すると{size}バイトで、zipが示す{need}バイトではありません。"},
    {"zip-crc",
     "The member \"{other}\" of the zip \"{file}\" is damaged: its CRC-32 does not match the one the zip declares."
     "|zip\"{file}\"のメンバ\"{other}\"は壊れています。CRC-32がzipの示す値と一致しません。",
     "Its member \"{other}\" is damaged: its CRC-32 does not match the one the zip declares."
     "|メンバ\"{other}\"は壊れています。CRC-32がzipの示す値と一致しません。"},
    {"zip-inflate",
     "The member \"{other}\" of the zip \"{file}\" is damaged: its compressed data cannot be unpacked."
     "|zip\"{file}\"のメンバ\"{other}\"は壊れています。圧縮データを展開できません。",
     "Its member \"{other}\" is damaged: its compressed data cannot be unpacked.|メンバ\"{other}\"は壊れています。圧縮データを展開できません。"},
    {"zip-no-rom", "The zip \"{file}\" holds no .nds file.|zip\"{file}\"には.ndsファイルがありません。",
     "It holds no .nds file.|.ndsファイルがありません。"},
    {"zip-several",
     "The zip \"{file}\" holds {size} .nds files ({other}); name one as \"{file}:NAME\"."
     "|zip\"{file}\"には.ndsファイルが{size}個あります（{other}）。\"{file}:名前\"のように一つを指定してください。",
     "It holds {size} .nds files ({other}); name one as \"{file}:NAME\".|.ndsファイルが{size}個あります（{other}）。\"{file}:名前\"のように一つを指定してください。"},
    {"zip-no-member", "The zip \"{file}\" holds no member \"{other}\".|zip\"{file}\"にはメンバ\"{other}\"がありません。",
     "It holds no member \"{other}\".|メンバ\"{other}\"がありません。"},
};
static_assert(sizeof Table / sizeof Table[0] == fkFaultKindCount);

const char *RuleTexts[] = {
    "|",
    "a character the system's character set cannot hold|システムの文字セットで表せない文字",
    "a zero byte|ゼロのバイト",
    "a control character|制御文字",
    "empty|空です",
    "{size} bytes; it must be under 127|{size}バイト。127バイト未満にしてください",
    "not a whole number from 1 to 2147483647|1〜2147483647の整数ではありません",
};
static_assert(ServerNameLimit == 127); // the rule's text says so

const TFaultTexts &TextsOf(TFaultKind kind)
{
    return kind >= fkNone && kind < fkFaultKindCount ? Table[kind] : Table[fkOther];
}

// The data named in format, one half of it filled.
std::string Fill(const char *bilingual, const TFault &f, int half)
{
    const std::string format = TextHalf(bilingual, half);
    std::string out;
    for (size_t i = 0; i < format.size();) {
        const size_t open = format.find('{', i);
        const size_t close = open == std::string::npos ? open : format.find('}', open);
        if (close == std::string::npos) {
            out.append(format, i, std::string::npos);
            break;
        }
        out.append(format, i, open - i);
        const std::string_view name(format.data() + open + 1, close - open - 1);
        if (name == "file")
            out += f.File;
        else if (name == "system")
            out += f.System;
        else if (name == "system2")
            out += f.System2;
        else if (name == "other")
            out += f.Other;
        else if (name == "offset")
            out += std::to_string(f.Offset);
        else if (name == "size")
            out += std::to_string(f.Size);
        else if (name == "need")
            out += std::to_string(f.Need);
        else if (name == "value")
            out += std::to_string(f.Value);
        else if (name == "text")
            out += f.Text;
        else if (name == "rule") {
            if (f.Rule != frNone)
                out += " (" + FieldRuleText(f, half) + ")";
        }
        i = close + 1;
    }
    return out;
}
} // namespace

std::string TextHalf(const char *bilingual, int half)
{
    std::string_view out;
    BilingualHalf(std::string_view(bilingual), half, out);
    return std::string(out);
}

const char *FaultCode(TFaultKind kind) { return TextsOf(kind).Code; }

std::string FaultText(const TFault &fault, int half) { return Fill(TextsOf(fault.Kind).Whole, fault, half); }

std::string FaultReason(const TFault &fault, int half)
{
    const TFaultTexts &t = TextsOf(fault.Kind);
    return Fill(t.Reason ? t.Reason : t.Whole, fault, half);
}

std::string FieldRuleText(const TFault &fault, int half)
{
    if (fault.Rule <= frNone || fault.Rule > frPortNumber)
        return std::string();
    return Fill(RuleTexts[fault.Rule], fault, half);
}
