// The header pieces of the batch protocols, field by field, without a line.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "xfer/headers.h"
#include "xfer_fixture.h"

namespace {

// A name is always stored as eleven bytes with no terminator, which is why the comparison passes
// the length: eight for the name, three for the extension, both padded with spaces and in upper
// case.
TEST(Modem7Name, PadsNameAndExtensionAndChecksLikeTheOldExample) {
    char n[11];
    modem7_name("README.TXT", n);
    EXPECT_EQ(std::string(n, 11), "README  TXT");
    // The eleven characters add up to 0x2EE; with SUB (0x1A) as the starting value that makes
    // 0x308, and the low byte is kept.
    EXPECT_EQ(modem7_check(n), 0x08);
}

TEST(Modem7Name, CutsLongPartsAndHandlesMissingExtension) {
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"A.B", "A       B  "},      {"NOEXT", "NOEXT      "}, {"LONGFILENAME.TEXT", "LONGFILETEX"},
        {"x.tar.gz", "X.TAR   GZ "},  // the last dot starts the extension
        {"quiet.u", "QUIET   U  "},   // lower case 'u' is the rejection byte on the line
        {"", "           "},
    };
    for (auto& c : cases) {
        char n[11];
        modem7_name(c.in, n);
        EXPECT_EQ(std::string(n, 11), c.out) << c.in;
    }
    char n[11];
    // Zero bytes add nothing to the sum, so what comes back is the bare starting value.
    std::memset(n, 0, sizeof n);
    EXPECT_EQ(modem7_check(n), SUB);
}

TEST(Block0, TelinkSeaLinkFieldsAreLittleEndianAndInPlace) {
    uint8_t d[128];
    // The 0xAA fill makes a byte that the function forgets to write differ from the zeros expected
    // below.
    std::memset(d, 0xAA, sizeof d);
    block0_header_data(d, 0x01020304, 0x5A6B7C8D, "VERYLONGNAME.EXTENSION", true);
    const uint8_t head[8] = {0x04, 0x03, 0x02, 0x01, 0x8D, 0x7C, 0x6B, 0x5A};
    EXPECT_EQ(0, std::memcmp(d, head, 8));
    // The name takes bytes 8 to 22 at most, so byte 23 is left for its terminator.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(d + 8)), "VERYLONGNAME.EX");  // 15 at most
    EXPECT_EQ(d[23], 0);
    EXPECT_EQ(d[24], 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(d + 25)), "VX 14.03");
    for (int i = 25 + 8; i < 128; ++i) EXPECT_EQ(d[i], 0) << i;
    // The buffer is reused without a refill: the short name must also wipe the long one, so bytes
    // 11 to 23 are checked for zero. The size 300 is stored as 44 and 1, low byte first.
    block0_header_data(d, 300, 0, "A.B", false);
    EXPECT_EQ(d[24], 0);
    EXPECT_EQ(d[0] + 256 * d[1], 300);
    for (int i = 11; i < 24; ++i) EXPECT_EQ(d[i], 0) << i;
}

TEST(Block0, TelinkPacketHasSynAndChecksumOthersCrc) {
    uint8_t d[128];
    block0_header_data(d, 300, 0x12345678, "README.TXT", false);
    xfer_packet p;
    block0_packet(p, SYN, d, true);
    // One header byte, the number, its complement and 128 data bytes make 131; the checksum adds
    // one and the CRC two.
    ASSERT_EQ(p.count, 132);
    EXPECT_EQ(p.b[0], SYN);
    EXPECT_EQ(p.b[1], 0);
    EXPECT_EQ(p.b[2], 0xFF);
    uint8_t sum = 0;
    for (uint8_t x : d) sum = uint8_t(sum + x);
    EXPECT_EQ(p.b[131], sum);
    block0_packet(p, SOH, d, false);
    ASSERT_EQ(p.count, 133);
    // Unlike the little-endian fields inside the block, the CRC goes out high byte first.
    uint16_t crc = test_crc16(d, 128);
    EXPECT_EQ(p.b[131], crc >> 8);
    EXPECT_EQ(p.b[132], crc & 0xFF);
}

TEST(Block0, YmodemCarriesNameNulDecimalSize) {
    uint8_t d[YMODEM_BLOCK0_MAX];
    EXPECT_EQ(ymodem_block0_data(d, "report.txt", 123456), 128);
    std::string name(reinterpret_cast<char*>(d));
    EXPECT_EQ(name, "report.txt");
    // Ten characters and their NUL put the size at offset 11.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(d + 11)), "123456");
    for (int i = 11 + 6; i < 128; ++i) EXPECT_EQ(d[i], 0) << i;

    // The file's time follows the size, in octal.
    EXPECT_EQ(ymodem_block0_data(d, "report.txt", 5, 989150400), 128);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(d + 11)), "5 7275236300");

    // A name too long for 128 bytes goes whole in a 1024-byte block 0.
    std::string longname(200, 'n');
    EXPECT_EQ(ymodem_block0_data(d, longname.c_str(), 7, 989150400), 1024);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(d)), longname);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(d + 201)), "7 7275236300");
    xfer_packet p;
    block0_packet(p, STX, d, false, 1024);
    EXPECT_EQ(p.count, 1029);
    uint16_t crc = test_crc16(d, 1024);
    EXPECT_EQ(p.b[1027], crc >> 8);
    EXPECT_EQ(p.b[1028], crc & 0xFF);

    // Longer than even that: cut so the size and its terminator still fit.
    std::string huge(1100, 'h');
    EXPECT_EQ(ymodem_block0_data(d, huge.c_str(), 7), 1024);
    size_t n = std::strlen(reinterpret_cast<char*>(d));
    // 1021 name bytes, a NUL, the digit and its NUL fill the 1024 bytes exactly.
    EXPECT_EQ(n, 1021u);
    EXPECT_EQ(d[n + 1], '7');
    EXPECT_EQ(d[1023], 0);

    // The end of a batch: all zero, CRC 0000.
    EXPECT_EQ(ymodem_block0_data(d, "", 99), 128);
    block0_packet(p, SOH, d, false);
    EXPECT_EQ(p.count, 133);
    // Starts at 3 to pass over SOH, the number 0 and its complement 0xFF.
    for (int i = 3; i < 133; ++i) EXPECT_EQ(p.b[i], 0) << i;
}

// An escaped byte is sent as DLE and the byte XOR 0x40, so 0x11 becomes DLE 0x51. With the
// MegaLink set a CR is escaped only directly after an at-sign: the second CR of a pair, or one
// that follows an escaped 0x11, goes out plain.
TEST(Escape, WxmodemAndMegalinkSets) {
    const char wx[] = {char(DLE), 0x11, 0x13, char(SYN), 0};
    const char mega[] = {char(DLE), 0x11, 0x13, '@', '\r', 0};
    struct {
        std::vector<uint8_t> in;
        bool megalink;
        std::vector<uint8_t> out;
    } cases[] = {
        {{0x41, DLE, 0x11, 0x13, SYN, 0x0D},
         false,
         {SYN, 0x41, DLE, 0x50, DLE, 0x51, DLE, 0x53, DLE, 0x56, 0x0D}},
        {{'@', '\r', '\r', '@', 'x', '\r', SYN, DLE},
         true,
         {'@', DLE, 0x4D, '\r', '@', 'x', '\r', SYN, DLE, 0x50}},
        {{'@', '@', '\r'}, true, {'@', '@', DLE, 0x4D}},
        {{'@', 0x11, '\r'}, true, {'@', DLE, 0x51, '\r'}},
    };
    for (auto& c : cases) {
        auto got = escape_encode(c.in.data(), c.in.size(), c.megalink ? mega : wx, !c.megalink);
        EXPECT_EQ(got, c.out);
        // and back
        escape_decoder dec;
        dec.megalink = c.megalink;
        std::vector<uint8_t> back;
        for (uint8_t b : got) {
            int v = dec.feed(b);
            // The SYN that leads a WXmodem packet comes back as a restart, which drops what was
            // collected; other negative results carry no byte.
            if (v == escape_decoder::ESC_RESTART)
                back.clear();
            else if (v >= 0)
                back.push_back(uint8_t(v));
        }
        EXPECT_EQ(back, c.in);
    }
}

}  // namespace
