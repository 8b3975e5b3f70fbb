// The batch senders' exchanges byte by byte against a scripted far end: the Modem7 name with
// its check and 'u' rejection, the windows of WXmodem and SEAlink, and WXmodem's fallback to
// plain Xmodem.
#include <thread>

#include "xfer/headers.h"
#include "xfer_fixture.h"

namespace {

// Time of the sender's clock with nothing sent that counts as "the sender has stopped": longer
// than its quiet-line wait before a resend, short of its answer timeouts.
constexpr int QUIET_MS = 2000;

class BatchWire : public xfer_env {
  public:
    raw_peer peer;
    paced_clock clk{20, peer};
    prompt_keys pk;
    std::string shown;

    void SetUp() override {
        xfer_env::SetUp();
        pk.answer = 'n';
        frontend_install(&pk);
        clock_install(&clk);
        ASSERT_EQ(com_open_device(make_peer_line(peer.fd)), 0);
    }
    void TearDown() override {
        clock_install(nullptr);
        EXPECT_EQ(pk.unplanned, 0) << "the transfer stopped at a prompt the test did not plan";
        xfer_env::TearDown();
        if (peer.fd >= 0) close(peer.fd);
    }
    void run(char protocol, const std::vector<uint8_t>& data, const std::function<void()>& far) {
        write_file(dir + "/README.TXT", data);
        std::thread t = peer.run(far);
        xfer_select_protocol(protocol);
        send_list_free();
        send_list.prefix = (dir + "/").c_str();
        send_list_append("README.TXT");
        popup_open(14, 4, 67, 17, "Transmit");
        xfer_send_batch();
        shown = screen_text();
        popup_close();
        t.join();
    }
    // The 11 name characters as the receiver sees them, each acknowledged.
    std::string take_name() {
        std::string got;
        for (int i = 0; i < 11; ++i) {
            int c = peer.read_byte(2000);
            if (c < 0) break;
            got += char(c);
            peer.put(ACK);
        }
        return got;
    }
    // Reads whole blocks of n data bytes (SOH, CRC-16) until the sender stops; their numbers.
    std::vector<int> blocks_until_quiet(size_t n = 128) {
        std::vector<int> numbers;
        while (!peer.silent_for(clk, QUIET_MS)) {
            std::vector<uint8_t> b(3 + n + 2);
            if (!peer.read_exact(b.data(), b.size())) break;
            numbers.push_back(b[1]);
        }
        return numbers;
    }
};

TEST_F(BatchWire, Modem7NameWithBadCheckIsRejectedWithUAndSentAgain) {
    std::vector<uint8_t> lead;
    std::string first, second;
    int after_sub = -1, after_check = -1, after_good = -1;
    run('A', pattern_bytes(300, 1), [&] {
        peer.start(NAK);
        lead.push_back(uint8_t(peer.read_byte()));
        first = take_name();
        after_sub = peer.read_byte();
        peer.put(uint8_t(0x55));  // a wrong name check
        after_check = peer.read_byte();
        peer.put(NAK);  // ask again
        lead.push_back(uint8_t(peer.read_byte()));
        second = take_name();
        if (peer.read_byte() == SUB) peer.put(uint8_t(0x08));
        after_good = peer.read_byte();
        peer.put({CAN, CAN});  // no file after all: kept for the header request
        peer.drain_input(1000);
    });
    EXPECT_EQ(lead, (std::vector<uint8_t>{ACK, ACK}));
    EXPECT_EQ(first, "README  TXT");
    EXPECT_EQ(second, "README  TXT");
    EXPECT_EQ(after_sub, SUB);
    EXPECT_EQ(after_check, 'u');
    EXPECT_EQ(after_good, ACK);
    EXPECT_NE(xfer.result, 0);
}

TEST_F(BatchWire, Modem7NakDuringTheNameCancelsTheStartup) {
    int sent_more = -2;
    run('B', pattern_bytes(300, 1), [&] {
        peer.start(NAK);
        peer.read_byte();  // ACK
        peer.read_byte();  // 'R'
        peer.put(NAK);     // refuse
        sent_more = peer.read_byte(300);
    });
    EXPECT_EQ(sent_more, -1);  // nothing more: no 'u', no second attempt
    EXPECT_EQ(xfer.result, 1);
    EXPECT_NE(shown.find("Transfer startup cancel"), std::string::npos) << shown;
}

TEST_F(BatchWire, TelinkWithoutNakIsNotSent) {
    run('A', pattern_bytes(300, 1), [&] {
        peer.start('C');
        peer.drain_input(300);
    });
    EXPECT_EQ(xfer.result, 1);
    EXPECT_NE(shown.find("Transfer startup cancel"), std::string::npos) << shown;
}

TEST_F(BatchWire, SeaLinkKeepsSixInFlightAndResendsFromTheNakedBlock) {
    std::vector<int> burst, after_nak;
    auto data = pattern_bytes(128 * 20, 2);
    run('I', data, [&] {
        peer.put({'C', 0x01, 0xFE});
        uint8_t b0[133];
        if (!peer.read_exact(b0, sizeof b0)) return;
        peer.put({ACK, 0x00, 0xFF});
        burst = blocks_until_quiet();
        peer.put({NAK, 3, 252});
        after_nak = blocks_until_quiet();
        peer.put({CAN, CAN});
        peer.drain_input(300);
    });
    EXPECT_EQ(burst, (std::vector<int>{1, 2, 3, 4, 5, 6}));
    ASSERT_GE(after_nak.size(), 1u);
    EXPECT_EQ(after_nak[0], 3);
}

// MegaLink frames as the receiver decodes them: a status request, or a 512-byte block.
struct mega_frame {
    enum { none, block, status } kind = none;
    int header = -1;
    int number = -1;
    std::vector<uint8_t> data;
};

int mega_byte(raw_peer& peer, escape_decoder& dec, int ms) {
    for (;;) {
        int c = peer.read_byte(ms);
        if (c < 0) return c;
        int v = dec.feed(uint8_t(c));
        if (v != escape_decoder::ESC_SKIP) return v;
    }
}

mega_frame read_mega(raw_peer& peer, escape_decoder& dec, int ms) {
    mega_frame f;
    int h = mega_byte(peer, dec, ms);
    f.header = h;
    if (h == STATUS_REQ) f.kind = mega_frame::status;
    if (h != MEGA_HDR) return f;
    std::vector<uint8_t> rest;
    for (int i = 0; i < 2 + 512 + 4; ++i) {
        int c = mega_byte(peer, dec, ms);
        if (c < 0) return f;
        rest.push_back(uint8_t(c));
    }
    f.kind = mega_frame::block;
    f.number = rest[0];
    f.data.assign(rest.begin() + 2, rest.begin() + 2 + 512);
    return f;
}

// The receiver's side of the file header: asks for it, reads it and acknowledges it. False
// when it did not come.
bool take_mega_header(raw_peer& peer, escape_decoder& dec) {
    dec.megalink = true;
    peer.put({'C', 0x01, 0xFE});
    for (int i = 0; i < 133; ++i)
        if (mega_byte(peer, dec, 2000) < 0) return false;
    peer.put({ACK, 0x00, 0xFF});
    return true;
}

// The receiver says nothing while blocks are good, so the sender streams; a NAK may then name
// a block far behind the newest, and that block must still be the file's.
TEST_F(BatchWire, MegaLinkStreamsPastThirtyTwoBlocksAndResendsAnOldBlockIntact) {
    constexpr int BLOCKS = 100;
    auto data = pattern_bytes(512 * BLOCKS, 4);
    std::vector<int> first_pass;
    int status_after = -1;
    mega_frame resent;
    run('K', data, [&] {
        escape_decoder dec;
        if (!take_mega_header(peer, dec)) return;
        for (;;) {
            mega_frame f = read_mega(peer, dec, 2000);
            if (f.kind == mega_frame::status) status_after = int(first_pass.size());
            if (f.kind != mega_frame::block) break;
            first_pass.push_back(f.number);
        }
        peer.put({NAK, 10, 245});
        resent = read_mega(peer, dec, 2000);
        peer.put({CAN, CAN});
        peer.drain_input(300);
    });
    std::vector<int> want(BLOCKS);
    for (int i = 0; i < BLOCKS; ++i) want[size_t(i)] = i + 1;
    EXPECT_EQ(first_pass, want);
    EXPECT_EQ(status_after, BLOCKS);  // asked for status only at the end of the file
    ASSERT_EQ(resent.kind, mega_frame::block);
    EXPECT_EQ(resent.number, 10);
    EXPECT_TRUE(std::equal(resent.data.begin(), resent.data.end(), data.begin() + 9 * 512));
}

// Past half its ring of held blocks the sender asks for status while it streams on, so the
// ring never fills while the answer is on its way. The answer names an older block than the
// newest (more went out meanwhile): it confirms, it is no NAK. Answered at once, or only once
// the ring is full and the sender asks again (both answers then come, the older first).
TEST_F(BatchWire, MegaLinkAsksForStatusWhileStreamingAndItsAnswerResendsNothing) {
    constexpr int BLOCKS = 300;  // past the 256 block numbers too
    auto data = pattern_bytes(512 * BLOCKS - 100, 8);
    for (bool late : {false, true}) {
        SCOPED_TRACE(late ? "answered when the ring is full" : "answered at once");
        std::vector<int> numbers, status_after;
        bool eot = false;
        run('K', data, [&] {
            escape_decoder dec;
            if (!take_mega_header(peer, dec)) return;
            int held = -1;  // a request not yet answered: the block it came after
            for (;;) {
                mega_frame f = read_mega(peer, dec, 15000);
                if (f.kind == mega_frame::block) {
                    numbers.push_back(f.number);
                    continue;
                }
                if (f.kind != mega_frame::status) {
                    eot = f.header == EOT;
                    break;
                }
                status_after.push_back(int(numbers.size()));
                const int last = numbers.empty() ? 0 : numbers.back();
                if (late && held < 0 && int(numbers.size()) < BLOCKS) {
                    held = last;
                    continue;
                }
                if (held >= 0) peer.put({ACK, uint8_t(held), uint8_t(255 - held)});
                held = -1;
                peer.put({ACK, uint8_t(last), uint8_t(255 - last)});
            }
            if (eot) peer.put({ACK, ACK, ACK});
            peer.put(std::vector<uint8_t>(cancel_sequence, cancel_sequence + 10));
            peer.drain_input(300);
        });
        std::vector<int> want(BLOCKS);
        for (int i = 0; i < BLOCKS; ++i) want[size_t(i)] = (i + 1) & 0xFF;
        EXPECT_EQ(numbers, want) << "every block once, in order: an answer was taken for a NAK";
        ASSERT_GE(status_after.size(), 2u);
        EXPECT_EQ(status_after.front(), 128);  // half the ring held
        if (late) {
            EXPECT_EQ(status_after[1], 255);  // the full ring's own request
        }
        for (size_t i = 0; i + 1 < status_after.size(); ++i)
            EXPECT_LT(status_after[i], BLOCKS) << "asked more than once at the end";
        EXPECT_EQ(status_after.back(), BLOCKS);
        EXPECT_TRUE(eot);
        EXPECT_EQ(xfer.result, 0);
    }
}

// A block damaged near the end of the file: the receiver's NAK comes after the last block and
// the status request. It acknowledges the first good block after its NAK and then, as while
// streaming, only status requests. The resend and the end of the file cost a few round trips:
// the sender never stands for seconds of its own time waiting for an answer that does not come.
TEST_F(BatchWire, MegaLinkErrorNearTheEndCostsNoTimeout) {
    constexpr int BLOCKS = 8;
    auto data = pattern_bytes(512 * BLOCKS, 5);
    std::vector<int> first_pass, resent;
    bool stalled = false, eot = false;
    run('K', data, [&] {
        escape_decoder dec;
        if (!take_mega_header(peer, dec)) return;
        for (;;) {
            mega_frame f = read_mega(peer, dec, 5000);
            if (f.kind != mega_frame::block) break;
            first_pass.push_back(f.number);
        }
        peer.put({NAK, 7, 248});  // block 7 came damaged
        bool acked_one = false;
        int last_good = 6;
        for (;;) {
            if (peer.silent_for(clk, 5000)) {
                stalled = true;
                break;
            }
            mega_frame f = read_mega(peer, dec, 5000);
            if (f.kind == mega_frame::block) {
                resent.push_back(f.number);
                last_good = f.number;
                if (!acked_one) peer.put({ACK, uint8_t(f.number), uint8_t(255 - f.number)});
                acked_one = true;
            } else if (f.kind == mega_frame::status) {
                peer.put({ACK, uint8_t(last_good), uint8_t(255 - last_good)});
            } else {
                eot = f.header == EOT;
                break;
            }
        }
        if (eot) peer.put({ACK, ACK, ACK});
        peer.put(std::vector<uint8_t>(cancel_sequence, cancel_sequence + 10));
        peer.drain_input(300);
    });
    EXPECT_EQ(first_pass, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    // The acknowledgement of the first resent block may cross the status request and be taken
    // for its answer: that costs one more copy of block 8, no more.
    ASSERT_GE(resent.size(), 2u);
    EXPECT_EQ(resent[0], 7);
    EXPECT_EQ(resent[1], 8);
    EXPECT_LE(resent.size(), 3u);
    for (size_t i = 2; i < resent.size(); ++i) EXPECT_EQ(resent[i], 8);
    EXPECT_FALSE(stalled) << "the sender waited out an answer timeout";
    EXPECT_TRUE(eot);
}

// A block damaged again in its resend: the receiver's second NAK comes while the sender is
// resending at the end of the file. The end must still be confirmed by a status request: the
// answers read while resending are no confirmation. (The sender once ended the file there,
// reporting complete a file the receiver did not have.)
TEST_F(BatchWire, MegaLinkResendDamagedAgainIsConfirmedBeforeTheEnd) {
    constexpr int BLOCKS = 4;
    auto data = pattern_bytes(512 * BLOCKS - 48, 6);
    int have = 0;  // the receiver's good blocks, in order
    int have_at_eot = -1, ones = 0;
    bool dropped_three = false;
    run('K', data, [&] {
        escape_decoder dec;
        if (!take_mega_header(peer, dec)) return;
        bool ack_due = false;  // the first good block after a NAK is acknowledged
        for (;;) {
            mega_frame f = read_mega(peer, dec, 5000);
            if (f.kind == mega_frame::block) {
                if (f.number == 1 && ++ones == 2) {
                    // The resend of block 1 is damaged again: NAK at once, while the
                    // sender is still resending the blocks behind it.
                    peer.put({NAK, 1, 254});
                    continue;
                }
                if (ones < 3 || f.number != have + 1) continue;  // damaged, or behind a NAK
                if (f.number == 3 && !dropped_three) {
                    dropped_three = true;  // lost on the line: only a status request tells
                    continue;
                }
                have = f.number;
                if (ack_due) peer.put({ACK, uint8_t(have), uint8_t(255 - have)});
                ack_due = false;
            } else if (f.kind == mega_frame::status) {
                if (have == 0) {
                    peer.put({NAK, 1, 254});  // block 1 came damaged on the first pass
                    ack_due = true;
                } else {
                    peer.put({ACK, uint8_t(have), uint8_t(255 - have)});
                }
            } else {
                if (f.header == EOT) have_at_eot = have;
                break;
            }
        }
        if (have_at_eot >= 0) peer.put({ACK, ACK, ACK});
        peer.put(std::vector<uint8_t>(cancel_sequence, cancel_sequence + 10));
        peer.drain_input(300);
    });
    EXPECT_GE(ones, 3);
    EXPECT_EQ(have_at_eot, BLOCKS) << "the file was ended before the receiver had it all";
}

TEST_F(BatchWire, WxmodemKeepsFourInFlight) {
    std::vector<uint8_t> raw;
    run('E', pattern_bytes(128 * 10, 3), [&] {
        peer.start('W');
        uint8_t buf[4096];
        while (!peer.silent_for(clk, QUIET_MS)) {
            ssize_t r = ::read(peer.fd, buf, sizeof buf);
            if (r <= 0) break;
            raw.insert(raw.end(), buf, buf + r);
        }
        peer.put({CAN, CAN});
        peer.drain_input(300);
    });
    // Four packets, each led by SYN; none but the leads is a bare SYN.
    int syns = 0;
    for (uint8_t c : raw) syns += c == SYN;
    EXPECT_EQ(syns, 4);
    ASSERT_FALSE(raw.empty());
    EXPECT_EQ(raw[0], SYN);
}

TEST_F(BatchWire, WxmodemFallsBackToPlainXmodemWhenAskedWithCOrNak) {
    // A file of DLE and XON bytes: escaped in WXmodem, plain in Xmodem.
    std::vector<uint8_t> data(128, DLE);
    for (size_t i = 0; i < data.size(); i += 2) data[i] = 0x11;
    for (uint8_t start : {uint8_t('C'), NAK}) {
        std::vector<uint8_t> blk;
        run('E', data, [&] {
            peer.start(start);
            blk.resize(start == 'C' ? 133 : 132);
            if (!peer.read_exact(blk.data(), blk.size())) blk.clear();
            peer.put(ACK);
            if (peer.read_byte() == EOT) peer.put(ACK);
            peer.drain_input(200);
        });
        ASSERT_FALSE(blk.empty()) << int(start);
        EXPECT_EQ(blk[0], SOH);
        EXPECT_EQ(std::vector<uint8_t>(blk.begin() + 3, blk.begin() + 131), data);
        EXPECT_EQ(xfer.result, 0);
        EXPECT_STREQ(xfer.mode_tag.c_str(), "XMODEM");
    }
}

TEST_F(BatchWire, YmodemBatchHeaderDataAndEmptyEndBlock) {
    std::vector<uint8_t> b0(133), data(1029), end(133);
    int eot = -1;
    run('G', pattern_bytes(300, 4), [&] {
        peer.start('C');
        if (!peer.read_exact(b0.data(), b0.size())) return;
        peer.put(ACK);
        peer.put('C');
        if (!peer.read_exact(data.data(), data.size())) return;
        peer.put(ACK);
        eot = peer.read_byte();
        peer.put(ACK);
        peer.put('C');
        if (!peer.read_exact(end.data(), end.size())) return;
        peer.put(ACK);
        peer.drain_input(300);
    });
    EXPECT_EQ(xfer.result, 0);
    EXPECT_EQ(b0[0], SOH);
    EXPECT_EQ(b0[1], 0);
    EXPECT_EQ(b0[2], 0xFF);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&b0[3])), "README.TXT");
    // The size, then the file's time in octal seconds, as lrzsz writes and reads them.
    std::string size_time(reinterpret_cast<char*>(&b0[3 + 11]));
    EXPECT_EQ(size_time.substr(0, 4), "300 ");
    struct stat st {};
    ASSERT_EQ(stat((dir + "/README.TXT").c_str(), &st), 0);
    EXPECT_NEAR(double(std::strtoll(size_time.c_str() + 4, nullptr, 8)), double(st.st_mtime), 2.0);
    uint16_t c = test_crc16(&b0[3], 128);
    EXPECT_EQ(b0[131], c >> 8);
    EXPECT_EQ(b0[132], c & 0xFF);
    EXPECT_EQ(data[0], STX);
    EXPECT_EQ(data[1], 1);
    EXPECT_EQ(eot, EOT);
    EXPECT_EQ(std::vector<uint8_t>(end.begin(), end.begin() + 3),
              (std::vector<uint8_t>{SOH, 0, 0xFF}));
    for (size_t i = 3; i < end.size(); ++i) EXPECT_EQ(end[i], 0) << i;  // zeros and CRC 0000
}

// A receiver started first has asked already when the sender begins: that one request starts
// the transfer (no second one is sent). Xmodem shows it by its CRC block (a lost 'C' would
// leave checksum mode after the wait), MegaLink by the all-ones seed flag in block 0, which
// only a request carrying 01h FEh sets.
TEST_F(BatchWire, ARequestAlreadyWaitingStartsTheTransfer) {
    struct waiting_case {
        char protocol;
        std::vector<uint8_t> request;
        size_t first_len;
    };
    const waiting_case cases[] = {{'D', {'C'}, 133}, {'K', {'C', 0x01, 0xFE}, 133}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(1, c.protocol));
        peer.put(c.request);
        // The whole request waits in the ring before the sender starts (a part of it would
        // be a request cut in two, not one already waiting).
        for (int i = 0; i < 3000 && rx_ring.count.load() < c.request.size(); ++i) usleep(10000);
        ASSERT_EQ(rx_ring.count.load(), c.request.size());
        std::vector<uint8_t> first(c.first_len);
        run(c.protocol, pattern_bytes(100, 6), [&] {
            // MegaLink escapes its blocks, block 0 too: the file's time (now) can hold a DLE,
            // XON or XOFF, which then comes as two bytes.
            for (size_t got = 0; got < first.size(); ++got) {
                int b = peer.read_byte(20000);
                if (b == DLE && c.protocol == 'K') b = peer.read_byte(20000) ^ 0x40;
                if (b < 0) {
                    first.clear();
                    break;
                }
                first[got] = uint8_t(b);
            }
            peer.put(CAN);
            peer.put(CAN);
            peer.drain_input(300);
        });
        ASSERT_EQ(first.size(), c.first_len);
        if (c.protocol == 'D') {
            EXPECT_EQ(first[0], SOH);
            uint16_t crc = test_crc16(&first[3], 128);
            EXPECT_EQ(first[131], crc >> 8);
            EXPECT_EQ(first[132], crc & 0xFF);
        } else {
            EXPECT_EQ(first[1], 0);       // block 0
            EXPECT_EQ(first[3 + 24], 1);  // the seed flag: the request was read whole
        }
    }
}
}  // namespace
