// The Qt-free core as the web page uses it: the block's codec, the marker
// search, the integer conversion and the page's edit. Built twice, natively
// and for WebAssembly (run under Node), so that both builds of the same
// lines are tried. No test framework: there is no Qt in the page's build.
#include "BlockCodec.h"
#include "WebCore.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

static int Failures = 0;
#define CHECK(cond, what)                                                                                   \
    do {                                                                                                    \
        if (!(cond)) {                                                                                      \
            std::printf("FAIL %s:%d: %s (%s)\n", __FILE__, __LINE__, #cond, std::string(what).c_str());     \
            ++Failures;                                                                                     \
        }                                                                                                   \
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
                CHECK(FindMarkerInBuffer(buf.data(), size) == int64_t(at), std::to_string(size) + "/" + std::to_string(at));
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
    CHECK(wpSizeLimit() == 2147483648.0, "size limit");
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
    CHECK(!SetServerNameBytes(t, name, 127), "127 bytes refused");
    CHECK(std::memcmp(t.ServerName, s.ServerName, 128) == 0, "a refusal changes nothing");
    CHECK(SetServerNameBytes(t, name, 126) && ServerNameLength(t) == 126 && t.ServerName[126] == 0, "126 bytes taken");
    CHECK(SetServerNameBytes(t, name, 0) && RefusedServerField(t) == sfServerName, "empty name refused");
    t = s;
    t.ServerPort = 0;
    CHECK(RefusedServerField(t) == sfServerPort, "port 0 refused");
    CHECK(RefusedServerField(s) == sfNone, "a good block");
}

static void IntegerConversion()
{
    struct Row {
        const char *text;
        bool ok;
        int32_t value;
    } rows[] = {
        {"5000", true, 5000},      {"  42", true, 42},       {"+7", true, 7},          {"-1", true, -1},
        {"$1F", true, 31},         {"0x10", true, 16},       {"x10", true, 16},        {"2147483647", true, 2147483647},
        {"-2147483648", true, -2147483647 - 1},              {"2147483648", false, 0}, {"", false, 0},
        {"12a", false, 0},         {"5000 ", false, 0},      {"0x", false, 0},         {"\t5", false, 0},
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

static Edited Edit(const std::vector<uint8_t> &read, const std::u16string &name, bool untouched, const std::u16string &port,
                   int level)
{
    wpRead(read.data());
    Edited e;
    e.block.assign(176, 0);
    e.outcome = wpEdit(name.data(), int(name.size()), untouched, port.data(), int(port.size()), level, e.block.data());
    e.message = wpMessage();
    return e;
}

static void PageEdit()
{
    std::vector<uint8_t> read = Block("ds.example.org", 5000, 2);
    read[16 + 20] = 'Z'; // a byte after the name's end
    char16_t shown[128];
    wpRead(read.data());
    const int n = wpName(shown);
    CHECK(std::u16string(shown, size_t(n)) == u"ds.example.org", "the name as read");
    CHECK(wpPort() == 5000 && wpLevelIndex() == 1, "port and level");

    // Untouched: all 128 bytes back as read, the byte after the end too.
    Edited e = Edit(read, u"ds.example.org", true, u"10020", 0);
    std::vector<uint8_t> want = read;
    want[144] = 10020 & 0xFF, want[145] = 10020 >> 8, want[148] = 1;
    CHECK(e.outcome == wfNone && e.block == want, "untouched name, new port and level");
    // Typed: the name's 128 bytes anew, the ID and trailer as read.
    e = Edit(read, u"caf\u00E9.example", false, u"$10", 3);
    CHECK(e.outcome == wfNone, e.message);
    CHECK(std::memcmp(e.block.data() + 16, "caf\xE9.example\0\0\0", 15) == 0 && e.block[16 + 20] == 0, "ISO 8859-1 bytes");
    CHECK(e.block[144] == 16 && e.block[148] == 4 && e.block[14] == 0xA5 && e.block[175] == 175, "port, level, kept bytes");

    struct Row {
        const char16_t *name;
        const char16_t *port;
        int outcome;
        const char *message;
    } rows[] = {
        {u"", u"5000", wfServerName, "Port server name."},
        {u"\u65E5\u672C", u"5000", wfServerName, "Port server name."},  // past the 8-bit set
        {u"a\nb", u"5000", wfServerName, "Port server name."},          // a control character
        {u"a\u0085b", u"5000", wfServerName, "Port server name."},      // C1
        {u"h", u"0", wfPort, "Port number error."},
        {u"h", u"", wfPort, "Port number error."},
        {u"h", u"70000x", wfPort, "Port number error."},
        {u"h", u"-5", wfRange, "Range check error: -5 does not fit an unsigned 32-bit value"},
    };
    for (const Row &r : rows) {
        e = Edit(read, r.name, false, r.port, 1);
        CHECK(e.outcome == r.outcome, r.message);
        CHECK(e.message.rfind(r.message, 0) == 0, e.message);
    }
    std::u16string longName(127, u'a');
    CHECK(Edit(read, longName, false, u"1", 1).outcome == wfServerName, "127 characters");
    CHECK(Edit(read, longName.substr(1), false, u"1", 1).outcome == wfNone, "126 characters");
    // A name as read that Apply would refuse is refused untouched too.
    std::vector<uint8_t> full = read;
    std::memset(full.data() + 16, 'n', 128);
    CHECK(Edit(full, u"", true, u"1", 1).outcome == wfServerName, "a 128-byte name as read");
}

int main()
{
    MarkerSearch();
    Codec();
    IntegerConversion();
    PageEdit();
    std::printf("%s: %d failure(s)\n", Failures ? "FAIL" : "PASS", Failures);
    return Failures ? 1 : 0;
}
