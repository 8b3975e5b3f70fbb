// The batch receiver against a scripted sender in this process: names from the far side stay
// in the download directory, the Modem7 name check, and the ends of SEAlink and Ymodem
// batches, byte by byte.
#include <thread>

#include "xfer/headers.h"
#include "support/test_names.h"
#include "xfer_fixture.h"

namespace {

// The test thread runs receive_file while a second thread plays the sender through peer, so each
// test is a fixed dialogue of bytes. The dialogue waits are bounded, which lets join return even
// when the receiver gives up early. clk takes peer in its initializer, so it must stay declared
// after it.
struct ScriptedSender : xfer_env {
    raw_peer peer;
    paced_clock clk{20, peer};
    std::string dst;
    void SetUp() override {
        xfer_env::SetUp();
        clock_install(&clk);
        dst = dir + "/dl";
        mkdir(dst.c_str(), 0755);
        ASSERT_EQ(com_open_device(make_peer_line(peer.fd)), 0);
    }
    void TearDown() override {
        // The clock was installed by address, so it is taken out before the fixture and clk with
        // it are destroyed.
        clock_install(nullptr);
        xfer_env::TearDown();
        if (peer.fd >= 0) close(peer.fd);
    }
    // Waits for the byte want, skipping others; false when it does not come.
    bool expect_byte(uint8_t want, int ms = 5000) {
        // The limit is on bytes, not on time: each read has its own timeout of ms. Without the
        // limit a receiver that keeps repeating another byte would hold the loop forever. Skipped
        // bytes are lost, so a dialogue must ask for answers in the order they arrive, ACK before
        // the 'C' that follows it.
        for (int i = 0; i < 64; ++i) {
            int c = peer.read_byte(ms);
            if (c < 0) return false;
            if (c == want) return true;
        }
        return false;
    }
    std::vector<uint8_t> packet_bytes(const xfer_packet& p) {
        return std::vector<uint8_t>(p.b, p.b + p.count);
    }
    // A Ymodem block 0 with the given data bytes.
    std::vector<uint8_t> ymodem_block0(const std::string& text) {
        uint8_t data[128] = {};
        // Text beyond 128 bytes is dropped and the unused rest stays zero, which ends the last
        // field. Empty text gives an all-zero block, the Ymodem sign that the batch is over.
        // Callers join name and size with the character '\0', because a NUL inside a string
        // literal would end the text there.
        std::memcpy(data, text.data(), std::min<size_t>(text.size(), 128));
        xfer_packet p;
        block0_packet(p, SOH, data, false);
        return packet_bytes(p);
    }
    // One 128-byte CRC data block.
    std::vector<uint8_t> data_block(uint8_t no, const std::vector<uint8_t>& payload) {
        // The number is followed by its complement, so block 1 starts 01h FEh. The payload may
        // hold at most 128 bytes, as the copy below has no check of its own; a shorter one is
        // filled up with SUB. The CRC covers the 128 data bytes only, fill included, and goes out
        // high byte first.
        std::vector<uint8_t> v = {SOH, no, uint8_t(255 - no)};
        std::vector<uint8_t> d(128, SUB);
        std::copy(payload.begin(), payload.end(), d.begin());
        v.insert(v.end(), d.begin(), d.end());
        uint16_t crc = test_crc16(d.data(), d.size());
        v.push_back(uint8_t(crc >> 8));
        v.push_back(uint8_t(crc));
        return v;
    }
    // A Ymodem sender with one file of up to 128 bytes under the name given in block 0.
    void ymodem_one_file(const std::string& header, const std::vector<uint8_t>& body) {
        ymodem_file(header, body);
    }
    // The same with as many 128-byte blocks as the body needs.
    void ymodem_file(const std::string& header, const std::vector<uint8_t>& body) {
        // The first 'C' asks for block 0. After its ACK a second 'C' asks for the data, and after
        // the EOT another asks for the next header, answered by the empty one. A missing answer
        // just ends the script: the test notices it in xfer.result or in the stored file.
        if (!expect_byte('C')) return;
        peer.put(ymodem_block0(header));
        if (!expect_byte(ACK) || !expect_byte('C')) return;
        // The test for no == 1 sends one block even for an empty body, filled wholly with SUB. A
        // body of 300 bytes goes out as three blocks starting at 0, 128 and 256, the last with 44
        // bytes of data and 84 of fill.
        for (size_t at = 0, no = 1; at < body.size() || no == 1; at += 128, ++no) {
            size_t end = std::min(body.size(), at + 128);
            peer.put(data_block(uint8_t(no), {body.begin() + long(at), body.begin() + long(end)}));
            if (!expect_byte(ACK)) return;
        }
        peer.put(EOT);
        if (!expect_byte(ACK) || !expect_byte('C')) return;
        peer.put(ymodem_block0(""));
        expect_byte(ACK);
    }
};

struct name_case {
    const char* sent;
    const char* stored;  // relative to the download directory
};

class FarNames : public ScriptedSender, public ::testing::WithParamInterface<name_case> {};

TEST_P(FarNames, StayInTheDownloadDirectoryAndTheFileIsCutToItsSize) {
    const auto& c = GetParam();
    auto body = pattern_bytes(77, 5);
    // The size field says 77, so the 51 bytes of fill in the single 128-byte block must not reach
    // the file.
    std::string header = std::string(c.sent) + '\0' + "77 0";
    std::thread t = peer.run([&] { ymodem_one_file(header, body); });
    receive_file('G', dst + "/");
    // The thread works on header and body by reference, so it has to be joined before they go out
    // of scope.
    t.join();
    EXPECT_EQ(xfer.result, 0) << shown;
    EXPECT_EQ(read_file(dst + "/" + c.stored), body);
    // Nothing was written beside the download directory.
    EXPECT_EQ(std::system(("test $(find " + dir + " -type f | wc -l) -eq 1").c_str()), 0);
}

INSTANTIATE_TEST_SUITE_P(Ymodem, FarNames,
                         ::testing::Values(name_case{"DIR/SUB/FILE.EXT", "FILE.EXT"},
                                           name_case{"../../escape.txt", "escape.txt"},
                                           name_case{"/etc/passwd", "passwd"},
                                           name_case{"C:\\DOS\\A.BAT", "A.BAT"},
                                           name_case{"plain.bin", "plain.bin"}),
                         [](const auto& info) { return test_name(info.param.sent); });

TEST_F(ScriptedSender, YmodemBlockWithoutSizeKeepsWholeBlocks) {
    auto body = pattern_bytes(50, 9);
    // The header is the name alone, so zeros stand where the size would be. With nothing to cut
    // to, the 50 bytes are stored with their 78 bytes of fill.
    std::thread t = peer.run([&] { ymodem_one_file("nosize.bin", body); });
    receive_file('G', dst + "/");
    t.join();
    EXPECT_EQ(xfer.result, 0) << shown;
    EXPECT_TRUE(same_up_to_sub(body, read_file(dst + "/nosize.bin"), 128));
    EXPECT_EQ(read_file(dst + "/nosize.bin").size(), 128u);
}

TEST_F(ScriptedSender, TelinkReadmeNameIsCheckedAndRebuilt) {
    uint8_t check = 0;
    std::thread t = peer.run([&] {
        if (!expect_byte(NAK)) return;
        peer.put(ACK);
        // The Modem7 name goes out as 8 + 3 characters padded with spaces and without the dot, and
        // the receiver acknowledges each character before the next is sent.
        for (char ch : std::string("README  TXT")) {
            peer.put(uint8_t(ch));
            if (!expect_byte(ACK)) return;
        }
        peer.put(SUB);
        // Read directly and not through expect_byte, which would skip a wrong checksum. A timeout
        // gives -1, stored as FFh, and so fails the comparison with 08h.
        int c = peer.read_byte();
        check = uint8_t(c);
        peer.put(ACK);
        // Block 0 with the size and time, then the data, then the end of the batch.
        if (!expect_byte('C')) return;
        uint8_t data[128];
        block0_header_data(data, 5, 0, "README.TXT", false);
        xfer_packet p;
        block0_packet(p, SYN, data, true);
        peer.put(packet_bytes(p));
        if (!expect_byte(ACK)) return;
        peer.put(data_block(1, {'h', 'e', 'l', 'l', 'o'}));
        if (!expect_byte(ACK)) return;
        peer.put(EOT);
        // The NAK after the ACK asks for the next file name. A second EOT in its place ends the
        // batch.
        if (!expect_byte(ACK) || !expect_byte(NAK)) return;
        peer.put(EOT);
        expect_byte(ACK);
    });
    receive_file('A', dst + "/");
    t.join();
    // The eleven characters add up to 2EEh, and the SUB after them (1Ah) makes 308h; the low byte
    // is 08h.
    EXPECT_EQ(check, 0x08);
    EXPECT_EQ(xfer.result, 0) << shown;
    EXPECT_EQ(read_file(dst + "/README.TXT"), (std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}));
}

TEST_F(ScriptedSender, SealinkFinalEotIsAnsweredWithAckZeroFf) {
    std::vector<uint8_t> end_answer;
    std::thread t = peer.run([&] {
        // A SEAlink request is three bytes: the code, a block number and its complement. They are
        // read as a unit so that none is left to be taken for a later answer.
        uint8_t req[3];
        if (!peer.read_exact(req, 3) || req[0] != 'C') return;
        uint8_t data[128];
        block0_header_data(data, 5, 0, "S.TXT", false);
        xfer_packet p;
        block0_packet(p, SOH, data, false);
        peer.put(packet_bytes(p));
        if (!expect_byte(ACK)) return;  // ACK 00h FFh once the file is made
        // expect_byte took only the ACK; this clears the number and complement that follow it.
        peer.drain_input(100);
        peer.put(data_block(1, {'a', 'b', 'c', 'd', 'e'}));
        if (!expect_byte(ACK)) return;
        peer.drain_input(100);
        peer.put(EOT);
        if (!expect_byte(ACK)) return;
        // The input must be empty before the second EOT, or the three bytes read next would belong
        // to the header request and not to the final answer.
        peer.drain_input(300);  // its block number, then the next header request
        peer.put(EOT);
        uint8_t a[3];
        if (peer.read_exact(a, 3)) end_answer.assign(a, a + 3);
    });
    receive_file('I', dst + "/");
    t.join();
    EXPECT_EQ(xfer.result, 0) << shown;
    EXPECT_EQ(end_answer, (std::vector<uint8_t>{ACK, 0x00, 0xFF}));
    EXPECT_EQ(read_file(dst + "/S.TXT"), (std::vector<uint8_t>{'a', 'b', 'c', 'd', 'e'}));
}

TEST_F(ScriptedSender, BadBlockZeroIsRefusedUntilAGoodOneComes) {
    auto body = pattern_bytes(10, 1);
    std::thread t = peer.run([&] {
        if (!expect_byte('C')) return;
        auto bad = ymodem_block0(std::string("x.bin") + '\0' + "10");
        // Three bytes come before the data, so this is data byte 37, in the zeros behind the name
        // and size. Both still read correctly, and only the CRC shows the damage.
        bad[40] ^= 0x55;
        peer.put(bad);
        if (!expect_byte(NAK)) return;
        peer.put(ymodem_block0(std::string("x.bin") + '\0' + "10"));
        if (!expect_byte(ACK) || !expect_byte('C')) return;
        peer.put(data_block(1, body));
        if (!expect_byte(ACK)) return;
        peer.put(EOT);
        if (!expect_byte(ACK) || !expect_byte('C')) return;
        peer.put(ymodem_block0(""));
        expect_byte(ACK);
    });
    receive_file('G', dst + "/");
    t.join();
    EXPECT_EQ(xfer.result, 0) << shown;
    EXPECT_EQ(read_file(dst + "/x.bin"), body);
}
TEST_F(ScriptedSender, EotBeforeTheAnnouncedSizeIsRefused) {
    auto body = pattern_bytes(200, 4);
    std::vector<uint8_t> first(body.begin(), body.begin() + 128),
        rest(body.begin() + 128, body.end());
    bool refused = false;
    std::thread t = peer.run([&] {
        if (!expect_byte('C')) return;
        peer.put(ymodem_block0(std::string("early.bin") + '\0' + "200"));
        if (!expect_byte(ACK) || !expect_byte('C')) return;
        peer.put(data_block(1, first));
        if (!expect_byte(ACK)) return;
        peer.put(EOT);  // as a stray byte of noise would look
        // Only 128 of the announced 200 bytes are in, so the EOT cannot be the end. The transfer
        // must go on with block 2 as if nothing had happened, and the later EOT is accepted
        // because the size is then reached.
        refused = expect_byte(NAK);
        peer.put(data_block(2, rest));
        if (!expect_byte(ACK)) return;
        peer.put(EOT);
        if (!expect_byte(ACK) || !expect_byte('C')) return;
        peer.put(ymodem_block0(""));
        expect_byte(ACK);
    });
    receive_file('G', dst + "/");
    t.join();
    EXPECT_TRUE(refused);
    EXPECT_EQ(xfer.result, 0) << shown;
    EXPECT_EQ(read_file(dst + "/early.bin"), body);
}
TEST_F(ScriptedSender, TwoBytesOfNoiseOnTheSecondSealinkRequestEndTheBatchWithCr) {
    std::vector<uint8_t> second;
    // Stays -1 when no byte comes, so silence is told apart from the CR.
    int after = -1;
    std::thread t = peer.run([&] {
        uint8_t req[3];
        if (!peer.read_exact(req, 3)) return;
        peer.put({'x', 'y'});
        if (!peer.read_exact(req, 3)) return;
        second.assign(req, req + 3);
        peer.put({'x', 'y'});
        after = peer.read_byte();
    });
    receive_file('I', dst + "/");
    t.join();
    // The repeated request opens with NAK where a clean first one opens with 'C', followed by
    // number 1 and its complement.
    EXPECT_EQ(second, (std::vector<uint8_t>{NAK, 0x01, 0xFE}));
    EXPECT_EQ(after, '\r');
    EXPECT_EQ(xfer.result, 1);
}

// What the size in block 0 may cut: only the fill of the last block. A size of 0 with data
// after it (lrzsz's sb for a FIFO or a pipe) or a size short of the data by more than a block
// is wrong, and the file keeps every byte that came.
struct size_case {
    const char* label;
    const char* size;  // as block 0 carries it
    size_t sent;       // bytes of data in the blocks
    // The length the stored file must have, whatever the header says.
    size_t kept;
};

class HeaderSize : public ScriptedSender, public ::testing::WithParamInterface<size_case> {};

TEST_P(HeaderSize, CutsOnlyTheFillOfTheLastBlock) {
    const auto& c = GetParam();
    auto body = pattern_bytes(c.sent, 11);
    std::vector<uint8_t> padded = body;
    // Rounds up to whole blocks: 300 gives 427 / 128 = 3 blocks, 384 bytes. This is everything
    // that crosses the line, so the expected file is always a prefix of it.
    padded.resize((c.sent + 127) / 128 * 128, SUB);
    std::thread t = peer.run([&] { ymodem_file(std::string("sized.bin") + '\0' + c.size, body); });
    receive_file('G', dst + "/");
    t.join();
    EXPECT_EQ(xfer.result, 0) << shown;
    auto got = read_file(dst + "/sized.bin");
    EXPECT_EQ(got.size(), c.kept);
    EXPECT_EQ(got, std::vector<uint8_t>(padded.begin(), padded.begin() + long(c.kept)));
}

// With 300 bytes sent the last block covers 256 to 384. A size of 257 or 300 falls inside it and
// is obeyed, even though 257 drops 43 real bytes. A size of 100 is 284 short of 384, more than a
// block, so all 384 bytes stay.
const size_case size_cases[] = {
    {"ZeroWithDataIsUnknown", "0", 300, 384},     {"InsideTheLastBlock", "300", 300, 300},
    {"ExactlyWholeBlocks", "256", 256, 256},      {"ShortByMoreThanABlock", "100", 300, 384},
    {"OneByteIntoTheLastBlock", "257", 300, 257},
};
INSTANTIATE_TEST_SUITE_P(Ymodem, HeaderSize, ::testing::ValuesIn(size_cases),
                         [](const auto& info) { return std::string(info.param.label); });

// Names that cannot be a file in the download directory: refused with a message and the
// protocol's cancel, nothing created.
class RefusedNames : public ScriptedSender, public ::testing::WithParamInterface<const char*> {};

TEST_P(RefusedNames, AreRefusedWithAMessageAndACancel) {
    std::vector<uint8_t> after;
    std::thread t = peer.run([&] {
        if (!expect_byte('C')) return;
        peer.put(ymodem_block0(std::string(GetParam()) + '\0' + "5"));
        // Collects what the receiver sends after the header until 1.5 s of silence, or until 64
        // bytes are in. The sender says nothing more, so the refusal must come from the name
        // alone.
        for (int c; (c = peer.read_byte(1500)) >= 0 && after.size() < 64;)
            after.push_back(uint8_t(c));
    });
    receive_file('G', dst + "/");
    t.join();
    EXPECT_EQ(xfer.result, 1);
    EXPECT_NE(shown.find("Cannot receive a file named"), std::string::npos) << shown;
    std::string said(after.begin(), after.end());
    // Five CAN bytes in a row, looked for anywhere in the answer since other bytes may surround
    // them.
    EXPECT_NE(said.find("\x18\x18\x18\x18\x18"), std::string::npos) << "no cancel";
    // ls -A also lists names that start with a dot, so a hidden leftover would be found too.
    EXPECT_EQ(std::system(("test -z \"$(ls -A " + dst + ")\"").c_str()), 0);
}

// Cases are named by index because gtest does not allow dots and slashes in a test name.
INSTANTIATE_TEST_SUITE_P(Ymodem, RefusedNames, ::testing::Values(".", "..", "dir/", "a/b/.."),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

// The question, the file and its removal use one name: the name as the disk gets it.
struct OverwriteGuard : ScriptedSender {
    // Holds the text that marks the question and the key to answer with; the tests set the answer
    // anew for each pass.
    prompt_keys pk;
    void SetUp() override {
        ScriptedSender::SetUp();
        pk.prompt = "already exists.";
        frontend_install(&pk);
    }
};

TEST_F(OverwriteGuard, TheCleanedNameIsTheOneAskedAbout) {
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    auto body = pattern_bytes(100, 3);
    for (char answer : {'n', 'y'}) {
        SCOPED_TRACE(std::string("answer ") + answer);
        // Written again for each pass, so both answers start from the same three old bytes. The
        // sender says REPORT~1.ZIP while the disk has REPORT_1.ZIP: a check on the name as sent
        // would find no file and ask nothing.
        write_file(dst + "/REPORT_1.ZIP", old);
        pk.answer = answer;
        std::thread t =
            peer.run([&] { ymodem_file(std::string("REPORT~1.ZIP") + '\0' + "100", body); });
        receive_file('G', dst + "/");
        t.join();
        // After a refusal the receiver's last bytes may still be on the line, and the script of
        // the next pass would read them as its own answers.
        peer.drain_input(200);
        EXPECT_EQ(read_file(dst + "/REPORT_1.ZIP"), answer == 'y' ? body : old);
        // Answering 'n' leaves the old file and counts as a failed transfer, not as a file quietly
        // skipped.
        EXPECT_EQ(xfer.result, answer == 'y' ? 0 : 1) << shown;
    }
}

TEST_F(OverwriteGuard, ASymlinkIsNeverFollowed) {
    auto body = pattern_bytes(100, 3);
    const std::string outside = dir + "/outside.bin";
    for (char answer : {'n', 'y'}) {
        SCOPED_TRACE(std::string("answer ") + answer);
        // The pass with 'n' leaves the link in place, and symlink fails on an existing name. In
        // the first pass there is nothing to remove, and the error is ignored.
        unlink((dst + "/link.bin").c_str());
        // The target does not exist, so a check that follows links would see no file and ask
        // nothing, and a plain create would then make outside.bin.
        ASSERT_EQ(symlink(outside.c_str(), (dst + "/link.bin").c_str()), 0);  // dangling
        pk.answer = answer;
        std::thread t =
            peer.run([&] { ymodem_file(std::string("link.bin") + '\0' + "100", body); });
        receive_file('G', dst + "/");
        t.join();
        peer.drain_input(200);
        struct stat st {};
        EXPECT_NE(stat(outside.c_str(), &st), 0) << "written through the link";
        // lstat looks at the entry itself where stat would follow it. After 'y' the link must have
        // been replaced by a regular file; after 'n' it must still be a link.
        ASSERT_EQ(lstat((dst + "/link.bin").c_str(), &st), 0);
        if (answer == 'y') {
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(read_file(dst + "/link.bin"), body);
        } else {
            EXPECT_TRUE(S_ISLNK(st.st_mode));
        }
    }
}

struct base_name_case {
    std::string sent, kept;
};

TEST(SafeBaseName, KeepsThePlainNameAndItsExtension) {
    const std::string stem(300, 's');
    // An empty result means that no usable name is left. Long names are cut to 255 characters, the
    // Linux limit, by shortening the stem: 252 + 3 for ".gz", where only the last extension
    // counts. A leading dot does not start an extension, so the dotted stem keeps its front, 1 +
    // 254. The control character is dropped, not replaced.
    const base_name_case cases[] = {
        {".", ""},
        {"..", ""},
        {"dir/", ""},
        {"a/b/..", ""},
        {"C:\\DOS\\A.BAT", "A.BAT"},
        {"ctl\x01name.txt", "ctlname.txt"},
        {stem + ".tar.gz", std::string(252, 's') + ".gz"},
        {stem, std::string(255, 's')},
        {"." + stem, "." + std::string(254, 's')},
    };
    for (const auto& c : cases) {
        // Room for 255 characters and the closing NUL.
        char out[256];
        safe_base_name(c.sent.c_str(), out, sizeof out);
        EXPECT_EQ(std::string(out), c.kept) << c.sent.substr(0, 40);
        EXPECT_LE(std::strlen(out), 255u);
    }
}
}  // namespace
