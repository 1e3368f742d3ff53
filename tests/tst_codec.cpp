// The Qt-free core as the web page uses it: the block's codec, the marker
// search, the integer conversion, the rules around the block, their faults'
// texts, and the page's entry. Built twice, natively
// and for WebAssembly (run under Node), so that both builds of the same
// lines are tried. No test framework: there is no Qt in the page's build.
#include "Bilingual.h"
#include "BlockCodec.h"
#include "BlockFault.h"
#include "BlockRules.h"
#include "LatencyLevel.h"
#include "WebCore.h"
#include "ZipArchive.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

static int Failures = 0;
#define CHECK(cond, what)                                                                                              \
    do {                                                                                                               \
        if (!(cond)) {                                                                                                 \
            std::printf("FAIL %s:%d: %s (%s)\n", __FILE__, __LINE__, #cond, std::string(what).c_str());                \
            ++Failures;                                                                                                \
        }                                                                                                              \
    } while (0)

static std::vector<uint8_t> Block(const char *name, uint32_t port, uint32_t latency)
{
    std::vector<uint8_t> b(NetworkSettingSize, 0);
    std::memcpy(b.data(), NetworkSettingMarker, NetworkSettingMarkerSize);
    b[14] = 0xA5; // the ID's two bytes after the text are kept as read
    b[15] = 0x5A;
    std::memcpy(b.data() + 16, name, std::strlen(name));
    for (int i = 0; i < 4; ++i) {
        b[144 + i] = uint8_t(port >> (8 * i));
        b[148 + i] = uint8_t(latency >> (8 * i));
    }
    for (int i = 152; i < 176; ++i)
        b[i] = uint8_t(i); // the trailer, kept as read
    return b;
}

static std::u16string U(const char *ascii)
{
    std::u16string s;
    for (; *ascii; ++ascii)
        s.push_back(char16_t(uint8_t(*ascii)));
    return s;
}

static void MarkerSearch()
{
    // Every place in a buffer, on both paths of the desktop's build (the
    // page's build has one): the first marker, never one cut by the end.
    const bool avx2Here = ScanUsesAvx2;
    for (bool avx2 : {false, avx2Here}) {
        ScanUsesAvx2 = avx2;
        for (size_t size : {size_t(14), size_t(15), size_t(63), size_t(64), size_t(65), size_t(200)}) {
            for (size_t at = 0; at + 14 <= size; ++at) {
                std::vector<uint8_t> buf(size, 'N');
                std::memcpy(buf.data() + at, NetworkSettingMarker, 14);
                CHECK(FindMarkerInBuffer(buf.data(), size) == int64_t(at),
                      std::to_string(size) + "/" + std::to_string(at));
                CHECK(wpFind(buf.data(), int(size)) == int(at), "wpFind");
            }
            std::vector<uint8_t> cut(size, 'g');
            std::memcpy(cut.data() + size - 13, NetworkSettingMarker, 13); // its last byte missing
            CHECK(FindMarkerInBuffer(cut.data(), size) == -1, "cut at the end");
        }
    }
    const char two[] = "xxNetworkSettingNetworkSetting";
    CHECK(wpFind(reinterpret_cast<const uint8_t *>(two), int(sizeof two - 1)) == 2, "the first of two");
    CHECK(wpFind(reinterpret_cast<const uint8_t *>("NetworkSettin"), 13) == -1, "too short");
    // The last byte of a file is not searched: a marker ending there is not taken.
    CHECK(wpSearchLength(1000) == 999, "search length");
}

// The page's search over a ROM read chunk by chunk (wpScan*, the core's
// TMarkerStream): for every place of the marker and chunks of every size
// around the marker's, the marker is found in the chunk that brings its last
// byte and not before, and the block's bytes come with the chunks. The ROM
// is otherwise the marker's first 13 bytes over and over, so that a marker
// cut at a chunk's edge looks whole to a search that carries too little.
static void StreamedSearch()
{
    const size_t size = 240;
    for (size_t at = 0; at + 14 <= size; ++at) {
        std::vector<uint8_t> rom(size);
        for (size_t i = 0; i < size; ++i)
            rom[i] = uint8_t(NetworkSettingMarker[i % 13]);
        std::memcpy(rom.data() + at, NetworkSettingMarker, 14);
        for (int i = 0; i < 30 && at + 14 + size_t(i) < size; ++i)
            rom[at + 14 + size_t(i)] = uint8_t(0xC0 + i); // the block's bytes after the marker, told apart
        // A marker that ends on the ROM's last byte is not taken.
        const int64_t want = at + 14 < size ? int64_t(at) : -1;
        for (const int chunk : {1, 2, 12, 13, 14, 15, 27, 64, 239, 240}) {
            TWebScan *scan = wpScanStart(double(size), chunk);
            CHECK(scan != nullptr, "a scan");
            const std::string where = std::to_string(at) + "/" + std::to_string(chunk);
            bool right = true;
            for (size_t from = 0; from < size; from += size_t(chunk)) {
                const size_t n = std::min(size - from, size_t(chunk));
                std::memcpy(wpScanChunk(scan), rom.data() + from, n);
                const double got = wpScanGive(scan, int(n));
                right = right && got == double(from + n >= at + 14 ? want : -1);
            }
            CHECK(right, where);
            const size_t have = want < 0 ? 0 : std::min(size - at, size_t(NetworkSettingSize));
            CHECK(size_t(wpScanHave(scan)) == have, where);
            CHECK(want < 0 || std::memcmp(wpScanBlock(scan), rom.data() + at, have) == 0, where);
            wpScanStop(scan);
        }
    }
    // The first of two markers; past the first block, nothing more is gathered.
    std::vector<uint8_t> two(600, 'x');
    std::memcpy(two.data() + 10, NetworkSettingMarker, 14);
    std::memcpy(two.data() + 300, NetworkSettingMarker, 14);
    TWebScan *scan = wpScanStart(600, 100);
    for (size_t from = 0; from < two.size(); from += 100) {
        std::memcpy(wpScanChunk(scan), two.data() + from, 100);
        wpScanGive(scan, 100);
    }
    CHECK(wpScanGive(scan, 0) == 10 && wpScanHave(scan) == NetworkSettingSize, "the first of two");
    wpScanStop(scan);
}

// The levels' bands, the one table every face says, in both languages.
static void LevelBands()
{
    const char *const english[] = {"0 (none chosen)", "1 (0-79msec)",        "2 (80-158msec)",
                                   "3 (159-238msec)", "4 (239msec or more)", "5 (not a level)"};
    for (uint32_t k = 0; k <= 5; ++k)
        CHECK(LatencyBandText(k, TLanguage::English) == english[k], LatencyBandText(k, TLanguage::English));
    CHECK(LatencyBandText(3, TLanguage::Japanese) == "3（159〜238ミリ秒）", LatencyBandText(3, TLanguage::Japanese));
    CHECK(LatencyBandText(4, TLanguage::Japanese) == "4（239ミリ秒以上）", LatencyBandText(4, TLanguage::Japanese));
    CHECK(LatencyBandText(0, TLanguage::Japanese) == "0（未選択）" &&
              LatencyBandText(9, TLanguage::Japanese) == "9（レベルではありません）",
          LatencyBandText(9, TLanguage::Japanese));
    CHECK(std::string(wpLevelBands(0)) == "1 (0-79msec), 2 (80-158msec), 3 (159-238msec), 4 (239msec or more)",
          wpLevelBands(0));
    CHECK(std::string(wpLevelBands(1)) ==
              "1（0〜79ミリ秒）、2（80〜158ミリ秒）、3（159〜238ミリ秒）、4（239ミリ秒以上）",
          wpLevelBands(1));
    CHECK(LatencyLevelChoices(TLanguage::English, false) == "1, 2, 3, 4" &&
              LatencyLevelChoices(TLanguage::English, true) == "1, 2, 3 or 4",
          LatencyLevelChoices(TLanguage::English, true));
    CHECK(LatencyLevelChoices(TLanguage::Japanese, false) == "1、2、3、4" &&
              LatencyLevelChoices(TLanguage::Japanese, true) == "1、2、3または4",
          LatencyLevelChoices(TLanguage::Japanese, true));
    CHECK(LatencyLevelRange(TLanguage::English) == "1-4" && LatencyLevelRange(TLanguage::Japanese) == "1〜4",
          LatencyLevelRange(TLanguage::Japanese));
}

// The one split of a bilingual text, in both forms of text.
static void Bilingual()
{
    std::string_view half;
    CHECK(BilingualHalf(std::string_view("Yes|はい|x"), TLanguage::English, half) && half == "Yes", std::string(half));
    CHECK(BilingualHalf(std::string_view("Yes|はい|x"), TLanguage::Japanese, half) && half == "はい|x",
          std::string(half));
    CHECK(BilingualHalf(std::string_view("|x"), TLanguage::English, half) && half.empty(), std::string(half));
    CHECK(!BilingualHalf(std::string_view("no bar"), TLanguage::Japanese, half) && half == "no bar", std::string(half));
    std::u16string_view wide;
    CHECK(BilingualHalf(std::u16string_view(u"ab|\u3042"), TLanguage::Japanese, wide) && wide == u"\u3042", "UTF-16");
    CHECK(TextHalf("a|b", TLanguage::Japanese) == "b" && TextHalf("a", TLanguage::Japanese) == "a", "TextHalf");
    // A port below 0 is refused by the one rule Apply, set and ping share.
    const TFault range = PortRangeFault(-1);
    CHECK(range.Kind == fkPortRange && range.Value == -1 && !PortRangeFault(0) && !PortRangeFault(65536), "port range");
}

static void Codec()
{
    const std::vector<uint8_t> b = Block("ds.example.org", 0x01020304, 3);
    const TNetworkSetting s = DecodeNetworkSetting(b.data());
    CHECK(s.ServerPort == 0x01020304 && s.Latency == 3, "little-endian fields");
    CHECK(ServerNameLength(s) == 14, "name length");
    std::vector<uint8_t> again(176, 0xEE);
    EncodeNetworkSetting(s, again.data());
    CHECK(again == b, "decode then encode gives every byte back");
    TNetworkSetting t = s;
    uint8_t name[127];
    std::memset(name, 'a', sizeof name);
    SetServerNameBytes(t, name, 126);
    CHECK(ServerNameLength(t) == 126 && t.ServerName[126] == 0 && t.ServerName[127] == 0,
          "126 bytes taken, zero-padded");
}

// The read sequence and "still as read", as every face applies them.
static void ReadRules()
{
    CHECK(ScanSizeFault(0).Kind == fkEmpty, "empty");
    CHECK(ScanSizeFault(1).Kind == fkNone && ScanSizeFault(2147483647).Kind == fkNone, "searchable sizes");
    const TFault big = ScanSizeFault(2147483648LL);
    CHECK(big.Kind == fkTooLarge && big.FileSize == 2147483648LL, "2 GiB");
    CHECK(BlockReadFault(-1, 0).Kind == fkMissingMarker, "no marker");
    const TFault cut = BlockReadFault(40, 175);
    CHECK(cut.Kind == fkCutShort && cut.Have == 175 && cut.Offset == 40 && cut.Need == 176, "cut short");
    CHECK(BlockReadFault(40, 176).Kind == fkNone, "whole");
    const std::vector<uint8_t> b = Block("h", 1, 1);
    std::vector<uint8_t> other = b;
    other[175] ^= 1;
    CHECK(StillAsReadFault(8, b.data(), 176, b.data()).Kind == fkNone, "as read, moved or not");
    CHECK(StillAsReadFault(8, other.data(), 176, b.data()).Kind == fkChangedBehind, "one byte changed");
    CHECK(StillAsReadFault(-1, b.data(), 0, b.data()).Kind == fkMissingMarker, "marker gone");
    const TFault past = StillAsReadFault(100, b.data(), 50, b.data());
    CHECK(past.Kind == fkPastTheEnd && past.Offset == 100 && past.FileSize == 150, "cut short since");
}

// Each kind's code and texts: the data in both halves, the reason without
// the file's sentence.
static void FaultTexts()
{
    TFault f = FileFault(fkFileOpen, "a|b.nds", "No such file or directory");
    CHECK(std::string(FaultCode(f.Kind)) == "file-open", FaultCode(f.Kind));
    CHECK(FaultText(f, TLanguage::English) == "Cannot open file \"a|b.nds\". No such file or directory.",
          FaultText(f, TLanguage::English));
    CHECK(FaultReason(f, TLanguage::English) == "No such file or directory.", FaultReason(f, TLanguage::English));
    CHECK(FaultText(f, TLanguage::Japanese) == "ファイル\"a|b.nds\"を開けません。No such file or directory。",
          FaultText(f, TLanguage::Japanese));
    f = BlockReadFault(7, 3);
    f.File = "r.nds";
    CHECK(FaultText(f, TLanguage::English) ==
              "Stream read error: \"r.nds\" holds only 3 bytes from the marker at offset 7 on; the block needs 176.",
          FaultText(f, TLanguage::English));
    TFault name;
    name.Kind = fkServerName;
    name.Rule = frTooLong;
    name.NameBytes = 130;
    CHECK(FaultText(name, TLanguage::English) == "Port server name. (130 bytes; it must be under 127)",
          FaultText(name, TLanguage::English));
    CHECK(FaultText(name, TLanguage::Japanese) == "サーバ名が異常です。 (130バイト。127バイト未満にしてください)",
          FaultText(name, TLanguage::Japanese));
    name.Rule = frNone;
    CHECK(FaultText(name, TLanguage::English) == "Port server name.", "the original text alone");
    // The latency test's: the kind follows from why, the texts from the data,
    // a helper's first failure within its last.
    CHECK(EchoFault(ewTcpRefused).Kind == fkNoReply && EchoFault(ewIcmpSocket).Kind == fkPingNotAllowed &&
              EchoFault(ewHelperLost).Kind == fkPingUnusable && EchoFault(ewNoHostOrPort0).Kind == fkNoHost,
          "echo kinds");
    TFault host = EchoFault(ewNotOneHost, "::ffff:1.2.3.4");
    host.Address = acV4AsV6;
    CHECK(FaultText(host, TLanguage::English) ==
              "\"::ffff:1.2.3.4\" is an IPv4 address written as IPv6, not one host: no echo request is sent to it.",
          FaultText(host, TLanguage::English));
    TFault port = EchoFault(ewTcpTimedOut, "h");
    port.Port = 7777;
    port.Ms = 1000;
    CHECK(FaultText(port, TLanguage::English) == "Port 7777 of \"h\" gave no answer within 1000 ms.",
          FaultText(port, TLanguage::English));
    CHECK(FaultReason(port, TLanguage::English) == "gave no answer within 1000 ms",
          FaultReason(port, TLanguage::English));
    TFault helper = EchoFault(ewHelper);
    helper.Other = "/e";
    helper.Helper.Kind = hfKeptFailing;
    helper.Helper.A = 2000;
    helper.HelperFirst.Kind = hfVersion;
    helper.HelperFirst.A = 3;
    helper.HelperFirst.B = 2;
    helper.HelperFirst.Words = "bad";
    CHECK(FaultText(helper, TLanguage::English) ==
              "The echo helper /e kept failing for 2000 ms (first: speaks version 3, not 2: bad).",
          FaultText(helper, TLanguage::English));
    CHECK(FaultText(helper, TLanguage::Japanese) == "エコー補助プログラム/eは2000ミリ秒の間失敗し続けました（最初: "
                                                    "バージョン3を話します（2ではありません）: bad）。",
          FaultText(helper, TLanguage::Japanese));
    // Every kind has a code of its own.
    for (int a = fkOther; a < fkFaultKindCount; ++a)
        for (int b = a + 1; b < fkFaultKindCount; ++b)
            CHECK(std::string(FaultCode(TFaultKind(a))) != FaultCode(TFaultKind(b)), FaultCode(TFaultKind(a)));
}

static void IntegerConversion()
{
    struct Row {
        const char *text;
        bool ok;
        int32_t value;
    } rows[] = {
        {"5000", true, 5000},
        {"  42", true, 42},
        {"+7", true, 7},
        {"-1", true, -1},
        {"$1F", true, 31},
        {"0x10", true, 16},
        {"x10", true, 16},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, -2147483647 - 1},
        {"2147483648", false, 0},
        {"", false, 0},
        {"12a", false, 0},
        {"5000 ", false, 0},
        {"0x", false, 0},
        {"\t5", false, 0},
    };
    for (const Row &r : rows) {
        int32_t v = 0;
        const bool ok = TryStrToIntUtf16(U(r.text), v);
        CHECK(ok == r.ok && (!ok || v == r.value), r.text);
    }
    int32_t v = 0;
    CHECK(!TryStrToIntUtf16(u"\uFF15", v), "a full-width digit is no digit");
}

struct Edited {
    int outcome;
    std::vector<uint8_t> block;
    std::string message;
};

static Edited Edit(const std::vector<uint8_t> &read, const std::u16string &name, bool untouched,
                   const std::u16string &port, int level)
{
    wpRead(read.data(), 0, int(read.size()));
    Edited e;
    e.block.assign(176, 0);
    e.outcome = wpEdit(name.data(), int(name.size()), untouched, port.data(), int(port.size()), level, e.block.data());
    e.message = wpFaultText(0);
    return e;
}

static void PageEdit()
{
    std::vector<uint8_t> read = Block("ds.example.org", 5000, 2);
    read[16 + 20] = 'Z'; // a byte after the name's end
    char16_t shown[128];
    CHECK(wpRead(read.data(), 0, 175) == fkCutShort, "a block cut short is not taken");
    CHECK(wpRead(read.data(), 0, 176) == fkNone, "a whole block");
    const int n = wpName(shown);
    CHECK(std::u16string(shown, size_t(n)) == u"ds.example.org", "the name as read");
    CHECK(wpPort() == 5000 && wpLevelIndex() == 1, "port and level");
    CHECK(std::string(wpLevelItem(2, 0)) == "2. under 158msec" && std::string(wpLevelItem(4, 1)) == "4. 317ミリ秒以下",
          "items");

    // Untouched: all 128 bytes back as read, the byte after the end too.
    Edited e = Edit(read, u"ds.example.org", true, u"10020", 0);
    std::vector<uint8_t> want = read;
    want[144] = 10020 & 0xFF, want[145] = 10020 >> 8, want[148] = 1;
    CHECK(e.outcome == fkNone && e.block == want && !wpUnchanged(), "untouched name, new port and level");
    e = Edit(read, u"ds.example.org", true, u"5000", 1);
    CHECK(e.outcome == fkNone && e.block == read && wpUnchanged(), "nothing changed");
    e = Edit(read, u"ds.example.org", true, u"0", 1);
    CHECK(e.outcome == fkServerPort && !wpUnchanged(), "a refusal after an unchanged edit is no \"unchanged\"");
    // Typed: the name's 128 bytes anew, the ID and trailer as read.
    e = Edit(read, u"caf\u00E9.example", false, u"$10", 3);
    CHECK(e.outcome == fkNone, e.message);
    CHECK(std::memcmp(e.block.data() + 16, "caf\xE9.example\0\0\0", 15) == 0 && e.block[16 + 20] == 0,
          "ISO 8859-1 bytes");
    CHECK(e.block[144] == 16 && e.block[148] == 4 && e.block[14] == 0xA5 && e.block[175] == 175,
          "port, level, kept bytes");

    struct Row {
        const char16_t *name;
        const char16_t *port;
        int outcome;
        const char *field;
        const char *message;
    } rows[] = {
        {u"", u"5000", fkServerName, "server", "Port server name. (empty)"},
        {u"\u65E5\u672C", u"5000", fkServerName, "server",
         "Port server name. (a character the system's character set cannot hold)"},
        {u"a\nb", u"5000", fkServerName, "server", "Port server name. (a control character)"},
        // U+0080 to U+009F stand for the bytes 0x80 to 0x9F, the ROM's own
        // set's (a Shift-JIS lead byte), as ndsnetset's --server-hex gives them.
        {u"a\u0085b", u"5000", fkNone, "", ""},
        {u"\u0082\u00A0.example", u"5000", fkNone, "", ""},
        {u"a\u007Fb", u"5000", fkServerName, "server", "Port server name. (a control character)"}, // DEL
        {u"a\u007Eb", u"5000", fkNone, "", ""},
        {u"a\u00A0b", u"5000", fkNone, "", ""}, // past C1
        {u"h", u"0", fkServerPort, "port", "Port number error. (not a whole number from 1 to 2147483647)"},
        {u"h", u"", fkServerPort, "port", "Port number error."},
        {u"h", u"70000x", fkServerPort, "port", "Port number error."},
        {u"h", u"-5", fkPortRange, "port", "Range check error: -5 does not fit an unsigned 32-bit value"},
    };
    for (const Row &r : rows) {
        e = Edit(read, r.name, false, r.port, 1);
        CHECK(e.outcome == r.outcome, r.message);
        if (r.outcome != fkNone)
            CHECK(e.message.rfind(r.message, 0) == 0 && std::string(wpFaultField()) == r.field, e.message);
    }
    std::u16string longName(127, u'a');
    e = Edit(read, longName, false, u"1", 1);
    CHECK(e.outcome == fkServerName && e.message == "Port server name. (127 bytes; it must be under 127)", e.message);
    CHECK(Edit(read, longName.substr(1), false, u"1", 1).outcome == fkNone, "126 characters");
    // A name as read that Apply would refuse is refused untouched too; one
    // with control characters is not: nobody typed them.
    std::vector<uint8_t> full = read;
    std::memset(full.data() + 16, 'n', 128);
    CHECK(Edit(full, u"", true, u"1", 1).outcome == fkServerName, "a 128-byte name as read");
    std::vector<uint8_t> tabbed = Block("a\tb\r\n", 5000, 2);
    e = Edit(tabbed, u"", true, u"5001", 1);
    CHECK(e.outcome == fkNone && std::memcmp(e.block.data() + 16, "a\tb\r\n", 6) == 0,
          "control characters as read, untouched");

    // The page's file: its name in the texts; the browser's own reason.
    wpSetFile(u"\u65E5.nds", 5);
    CHECK(wpCheckSize(0) == fkEmpty &&
              std::string(wpFaultText(0)) == "Cannot scan file \"\xE6\x97\xA5.nds\". The file is empty.",
          wpFaultText(0));
    CHECK(wpReadFailed(u"gone", 4) == fkBrowserRead &&
              std::string(wpFaultText(0)) == "Cannot read \"\xE6\x97\xA5.nds\": gone",
          wpFaultText(0));
    CHECK(std::string(wpFaultCode()) == "browser-read", wpFaultCode());
    CHECK(std::string(wpFaultField()).empty(), "a file's fault is about no field");
    // Names in UTF-8 whatever they hold: two bytes, four (pairs at the
    // low halves' first and at the very end), a lone half, and a high half
    // before the first character past the low halves.
    const std::u16string odd = u"\u00E9\U00010000\xD800.nds\xD800\uE000\U0001F600";
    wpSetFile(odd.data(), int(odd.size()));
    wpCheckSize(0);
    CHECK(std::string(wpFaultText(0))
                  .find("\"\xC3\xA9\xF0\x90\x80\x80\xEF\xBF\xBD.nds\xEF\xBF\xBD\xEE\x80\x80\xF0\x9F\x98\x80\"") !=
              std::string::npos,
          wpFaultText(0));
    wpRead(read.data(), 0, 176);
    CHECK(wpStillAsRead(30, read.data(), 176) == fkNone, "moved whole");
    CHECK(wpStillAsRead(0, want.data(), 176) == fkChangedBehind, "changed");
}

// A zip of stored members, as the page meets one; crc 0: each member's own.
static void Put16(std::vector<uint8_t> &z, uint32_t v)
{
    z.push_back(uint8_t(v));
    z.push_back(uint8_t(v >> 8));
}
static void Put32(std::vector<uint8_t> &z, uint32_t v)
{
    Put16(z, v & 0xFFFF);
    Put16(z, v >> 16);
}
static std::vector<uint8_t> StoredZip(const std::vector<std::pair<std::string, std::vector<uint8_t>>> &members,
                                      uint32_t crc = 0)
{
    std::vector<uint8_t> z, directory;
    for (const auto &[name, data] : members) {
        const uint32_t offset = uint32_t(z.size()), c = crc ? crc : ZipCrc32(0, data.data(), data.size());
        for (std::vector<uint8_t> *into : {&z, &directory}) {
            const bool central = into == &directory;
            Put32(*into, central ? 0x02014b50 : 0x04034b50);
            if (central)
                Put16(*into, 20);
            for (const uint32_t v : {20u, 0u, 0u, 0u, 0u})
                Put16(*into, v);
            Put32(*into, c);
            Put32(*into, uint32_t(data.size()));
            Put32(*into, uint32_t(data.size()));
            Put16(*into, uint32_t(name.size()));
            Put16(*into, 0);
            if (central) {
                for (const uint32_t v : {0u, 0u, 0u})
                    Put16(*into, v);
                Put32(*into, 0);
                Put32(*into, offset);
            }
            into->insert(into->end(), name.begin(), name.end());
            if (!central)
                into->insert(into->end(), data.begin(), data.end());
        }
    }
    const uint32_t at = uint32_t(z.size());
    z.insert(z.end(), directory.begin(), directory.end());
    Put32(z, 0x06054b50);
    for (const uint32_t v : {0u, 0u, uint32_t(members.size()), uint32_t(members.size())})
        Put16(z, v);
    Put32(z, uint32_t(directory.size()));
    Put32(z, at);
    Put16(z, 0);
    return z;
}

// The zip as the page opens it through the exports, in their order: the
// reader's steps, the ROMs listed, one chosen, its bytes checked as they
// come. The fault kind of the first step refused, and the ROMs' names.
static int PageOpensZip(const std::vector<uint8_t> &zip, std::string &names, int rom = 0)
{
    wpSetFile(U("game.zip").data(), 8);
    if (!wpLooksLikeZip(zip.data(), int(zip.size())))
        return -1;
    wpZipOpen(double(zip.size()));
    const auto steps = [&] {
        for (int kind; wpZipWants();)
            if ((kind = wpZipGive(zip.data() + size_t(wpZipNeedOffset()), wpZipNeedSize())) != fkNone)
                return kind;
        return int(fkNone);
    };
    if (const int kind = steps())
        return kind;
    names.clear();
    for (int i = 0; i < wpZipRomCount(); ++i)
        names += std::string(names.empty() ? "" : ",") + wpZipRomName(i);
    if (const int kind = wpZipSelect(rom))
        return kind;
    if (const int kind = steps())
        return kind;
    if (wpZipMethod() != ZipStored)
        return -2;
    // In two slices, as the page's reads might bring them.
    const size_t from = size_t(wpZipDataOffset()), n = size_t(wpZipDataSize()), half = n / 2;
    if (const int kind = wpZipCheck(zip.data() + from, int(half)))
        return kind;
    if (const int kind = wpZipCheck(zip.data() + from + half, int(n - half)))
        return kind;
    return wpZipCheckEnd();
}

static void PageZip()
{
    std::vector<uint8_t> rom(300, 'a');
    const std::vector<uint8_t> block = Block("example.org", 1234, 2);
    rom.insert(rom.end(), block.begin(), block.end());
    std::string names;
    const std::vector<uint8_t> good = StoredZip({{"readme.txt", {'h', 'i'}}, {"a.nds", rom}, {"sub/B.NDS", rom}});
    CHECK(PageOpensZip(good, names, 1) == fkNone, names);
    CHECK(names == "a.nds,sub/B.NDS", names);
    CHECK(wpZipSize() == double(rom.size()), "the size for wpCheckSize");
    // The CRC-32 is checked after the last byte: a member damaged in one
    // byte is refused, named with its zip.
    CHECK(PageOpensZip(StoredZip({{"a.nds", rom}}, 0x12345678), names) == fkZipCrc, wpFaultText(0));
    CHECK(std::string(wpFaultText(0)) == "The member \"a.nds\" of the zip \"game.zip\" is damaged: its CRC-32 does not "
                                         "match the one the zip declares.",
          wpFaultText(0));
    CHECK(std::string(wpFaultCode()) == "zip-crc", wpFaultCode());
    // More bytes than declared stop at the first one past it.
    wpZipCheckEnd();
    CHECK(wpZipCheck(rom.data(), int(rom.size())) == fkNone, "the declared bytes");
    CHECK(wpZipCheck(rom.data(), 1) == fkZipLonger, wpFaultText(0));
    CHECK(wpZipInflateFailed() == fkZipInflate, wpFaultText(0));
    CHECK(PageOpensZip(StoredZip({{"readme.txt", {'h', 'i'}}}), names) == fkZipNoRom, wpFaultText(0));
    // Fewer bytes than the reader asked for: the file ended sooner than
    // its size said, in the directory or in a member's header.
    wpZipOpen(double(good.size()));
    CHECK(wpZipGive(good.data() + size_t(wpZipNeedOffset()), wpZipNeedSize() - 1) == fkZipUnreadable, wpFaultText(0));
    CHECK(!wpZipWants(), "the reader gave up");
    PageOpensZip(good, names);
    wpZipSelect(0);
    CHECK(wpZipGive(good.data() + size_t(wpZipNeedOffset()), wpZipNeedSize() - 1) == fkZipPastEnd, wpFaultText(0));
    CHECK(std::string(wpFaultText(0)).find("\"a.nds\"") != std::string::npos, wpFaultText(0));
    std::vector<uint8_t> cut = good;
    cut.resize(cut.size() - 1);
    CHECK(PageOpensZip(cut, names) == fkZipUnreadable, wpFaultText(0));
}

int main()
{
    MarkerSearch();
    StreamedSearch();
    LevelBands();
    Bilingual();
    Codec();
    ReadRules();
    FaultTexts();
    IntegerConversion();
    PageEdit();
    PageZip();
    std::printf("%s: %d failure(s)\n", Failures ? "FAIL" : "PASS", Failures);
    return Failures ? 1 : 0;
}
