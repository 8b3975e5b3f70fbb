// The guard of a Kermit receive, on what a real gkermit sender put on the line (captured from
// gkermit -s): a file header naming a path never reaches the receiving program, every other
// byte does, unchanged and in order, however the line cuts the stream.
#include "xfer/kermit_guard.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// gkermit -s small.txt, and the same with -a ../../evil.txt: Send-Init, the file header,
// the attributes, the data, end of file and end of batch (type-3 checks after the Send-Init).
const std::string SEND_INIT =
    "\x01"
    "9 S~' @-#Y3~*!J*0+++J\"U1AP\r";
const std::string AFTER_HEADER =
    "\x01"
    "-\"A\"\"B81\"13\"WX\r"
    "\x01"
    "3#Dhello kermit#J,FS\r"
    "\x01"
    "%$Z(,*\r"
    "\x01"
    "%%B 8;\r\r\r\n";
const std::string PLAIN = SEND_INIT +
                          "\x01"
                          ".!FSMALL.TXT\"T>\r" +
                          AFTER_HEADER;
const std::string EVIL = SEND_INIT +
                         "\x01"
                         "3!F../../evil.txt/J(\r" +
                         AFTER_HEADER;

std::string through(kermit_guard& g, const std::string& in, size_t piece) {
    std::vector<uint8_t> out;
    for (size_t at = 0; at < in.size(); at += piece) {
        std::string part = in.substr(at, piece);
        kermit_guard_feed(g, reinterpret_cast<const uint8_t*>(part.data()), part.size(), out);
    }
    return std::string(out.begin(), out.end());
}

TEST(KermitGuard, EveryByteOfAPlainTransferGoesOnInOrder) {
    for (size_t piece : {size_t(1), size_t(3), size_t(7), PLAIN.size()}) {
        kermit_guard g;
        EXPECT_EQ(through(g, PLAIN, piece), PLAIN) << "in pieces of " << piece;
        EXPECT_FALSE(g.refused);
    }
}

TEST(KermitGuard, AHeaderNamingAPathIsHeldBackAndRefused) {
    const std::string before = EVIL.substr(0, EVIL.find("\x01"
                                                        "3!F"));
    for (size_t piece : {size_t(1), size_t(5), EVIL.size()}) {
        kermit_guard g;
        EXPECT_EQ(through(g, EVIL, piece), before) << "in pieces of " << piece;
        EXPECT_TRUE(g.refused);
        EXPECT_EQ(g.name, "../../evil.txt");
        EXPECT_EQ(g.seq, '!');
        EXPECT_EQ(g.check_len, 3);
    }
}

TEST(KermitGuard, NamesThatArePathsOnlyOnceDecodedAreRefusedToo) {
    struct named {
        const char* what;
        std::string data;
        std::string decoded;
    };
    const named cases[] = {
        {"absolute", "/etc/x", "/etc/x"},
        {"a control-prefixed slash", "..#oup", "../up"},
    };
    for (const named& c : cases) {
        // A header as a sender with 1-character checks sends it (no Send-Init asked for more).
        std::string body = std::string(1, char(32 + 3 + c.data.size())) + "!F" + c.data;
        body += kermit_check(reinterpret_cast<const uint8_t*>(body.data()), body.size(), 1);
        kermit_guard g;
        EXPECT_EQ(through(g, "\x01" + body + "\r", 4), "") << c.what;
        EXPECT_TRUE(g.refused) << c.what;
        EXPECT_EQ(g.name, c.decoded) << c.what;
    }
}

// A damaged header is not the guard's to judge: it goes on, and the receiver asks again.
TEST(KermitGuard, ADamagedHeaderGoesOn) {
    std::string damaged = EVIL;
    damaged[damaged.find("evil")] = 'E';
    kermit_guard g;
    EXPECT_EQ(through(g, damaged, 2), damaged);
    EXPECT_FALSE(g.refused);
}

// The checks are those of a real Kermit: gkermit's Send-Init (1 character) and file header
// (3 characters, a CRC) validate.
TEST(KermitGuard, ChecksMatchGkermits) {
    for (auto [from, len] : {std::pair<const char*, int>{"\x01"
                                                         "9 S",
                                                         1},
                             {"\x01"
                              "3!F",
                              3}}) {
        std::string packet = EVIL.substr(EVIL.find(from));
        packet = packet.substr(0, packet.find('\r'));
        size_t body = packet.size() - size_t(len);
        EXPECT_EQ(kermit_check(reinterpret_cast<const uint8_t*>(packet.data() + 1), body - 1, len),
                  packet.substr(body))
            << from + 1;
    }
}

// The refusal the far side gets is an error packet whose length field counts what follows it
// and whose check has the header's length.
TEST(KermitGuard, TheRefusalIsAnErrorPacketInTheHeadersSequence) {
    kermit_guard g;
    through(g, EVIL, EVIL.size());
    ASSERT_TRUE(g.refused);
    std::string e = kermit_guard_error_packet(g);
    ASSERT_GE(e.size(), 8u);
    EXPECT_EQ(e[0], '\x01');
    EXPECT_EQ(e.substr(2, 2), "!E");
    EXPECT_EQ(e.back(), '\r');
    EXPECT_EQ(e.size(), 2 + size_t(e[1] - 32) + 1);
}

}  // namespace
