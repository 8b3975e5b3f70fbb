// The sender against a scripted receiver on an in-process line, on a fast clock.
#include <functional>
#include <thread>

#include "xfer/status.h"
#include "xfer_fixture.h"

namespace {

// One frame as the scripted receiver saw it. For a header other than SOH or STX only header is
// filled, so an EOT leaves number at 0 and check_ok false.
struct block {
    uint8_t header = 0;
    int number = 0;
    std::vector<uint8_t> data;
    bool check_ok = false;
};

class SenderScript : public xfer_env {
  public:
    raw_peer peer;
    // Sleeping 1000 ms on this clock takes about 20 ms of real time. It holds a reference to peer,
    // so peer is declared first and outlives it.
    paced_clock clk{50, peer};
    prompt_keys pk;

    void SetUp() override {
        xfer_env::SetUp();
        // Replaces the key source the base SetUp installed. From here prompts are answered and
        // counted by pk, which is why TearDown checks pk.unplanned as well.
        frontend_install(&pk);
        clock_install(&clk);
        ASSERT_EQ(com_open_device(make_peer_line(peer.fd)), 0);
    }
    void TearDown() override {
        // The clock is a member of the fixture, so it is uninstalled before the fixture and its
        // clock are destroyed.
        clock_install(nullptr);
        EXPECT_EQ(pk.unplanned, 0) << "the transfer stopped at a prompt the test did not plan";
        xfer_env::TearDown();
        // Closed only after the base TearDown has closed the sender's port; peer.fd is still -1 if
        // no line was made.
        if (peer.fd >= 0) close(peer.fd);
    }
    // Reads one block (or EOT: header 4) as the receiver; checksum when crc is false.
    bool read_block(block& b, bool crc, int ms = 5000) {
        // False means silence or a closed line; a damaged block still returns true, with check_ok
        // false, so the caller can NAK it. The limit ms is real time and bounds each wait for
        // bytes, not the whole block.
        int h = peer.read_byte(ms);
        if (h < 0) return false;
        b.header = uint8_t(h);
        if (h != SOH && h != STX) return true;
        size_t n = h == STX ? 1024 : 128;
        // After the header come the number, its complement, the data and the check: 2 + 128 + 2 =
        // 132 bytes for a small CRC block, 131 with a checksum.
        std::vector<uint8_t> rest(2 + n + (crc ? 2 : 1));
        if (!peer.read_exact(rest.data(), rest.size(), ms)) return false;
        b.number = rest[0];
        b.data.assign(rest.begin() + 2, rest.begin() + 2 + long(n));
        // The second byte must be the complement of the number: block 1 travels with 254. On a
        // mismatch check_ok keeps its false.
        if (rest[0] != 255 - rest[1]) return true;
        if (crc) {
            uint16_t c = test_crc16(b.data.data(), n);
            // The CRC arrives high byte first.
            b.check_ok = rest[2 + n] == (c >> 8) && rest[3 + n] == (c & 0xFF);
        } else {
            uint8_t s = 0;
            // The sum is kept modulo 256: 200 + 100 leaves 44.
            for (uint8_t x : b.data) s = uint8_t(s + x);
            b.check_ok = rest[2 + n] == s;
        }
        return true;
    }
    // Runs the sender on a file of the given bytes while the script plays the receiver.
    void run_send(char protocol, const std::vector<uint8_t>& data,
                  const std::function<void()>& receiver) {
        write_file(dir + "/file.bin", data);
        // The file must exist before the sender starts. The script gets its own thread because
        // xfer_send_batch runs on this one until the transfer ends.
        std::thread t = peer.run(receiver);
        send_files(protocol, {"file.bin"});
        // After the join the test may read what the script stored through its captures, with no
        // lock.
        t.join();
    }
    void send_files_keep_screen(char protocol) {
        xfer_select_protocol(protocol);
        send_list_free();
        send_list.prefix = (dir + "/").c_str();
        send_list_append("file.bin");
        popup_open(14, 4, 67, 17, "Transmit");
        xfer_send_batch();
        // The picture is taken while the window is still open, since the final messages are looked
        // for in it.
        shown = screen_text();
        popup_close();
    }
    void run_send_keep(char protocol, const std::vector<uint8_t>& data,
                       const std::function<void()>& receiver) {
        write_file(dir + "/file.bin", data);
        std::thread t = peer.run(receiver);
        send_files_keep_screen(protocol);
        t.join();
    }
};

// A well-behaved receiver: asks with start, takes every block, acknowledges EOT.
std::vector<block> good_receiver(SenderScript& s, uint8_t start, bool crc) {
    // Holds each block in order of arrival, refused ones and repeats too, so a test that checks
    // the size also proves nothing was sent twice.
    std::vector<block> got;
    s.peer.start(start);
    for (;;) {
        block b;
        if (!s.read_block(b, crc)) break;
        if (b.header == EOT) {
            s.peer.put(ACK);
            break;
        }
        got.push_back(b);
        s.peer.put(b.check_ok ? ACK : NAK);
    }
    return got;
}

TEST_F(SenderScript, XmodemBlocksCarryTheFileThenSubFill) {
    struct {
        uint8_t start;
        // The start byte picks the check: 'C' asks for CRC blocks, NAK for the one-byte checksum.
        bool crc;
    } cases[] = {{'C', true}, {NAK, false}};
    for (auto c : cases) {
        auto data = pattern_bytes(300, 3);
        std::vector<block> got;
        run_send_keep('D', data, [&] { got = good_receiver(*this, c.start, c.crc); });
        // 300 bytes need three blocks of 128, 384 bytes in all, so the last 84 are SUB.
        ASSERT_EQ(got.size(), 3u) << "start " << int(c.start);
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].header, SOH);
            EXPECT_EQ(got[i].number, int(i + 1));
            EXPECT_TRUE(got[i].check_ok);
        }
        std::vector<uint8_t> joined;
        for (auto& b : got) joined.insert(joined.end(), b.data.begin(), b.data.end());
        EXPECT_TRUE(same_up_to_sub(data, joined, 128));
        EXPECT_EQ(xfer.result, 0);
        EXPECT_NE(shown.find("File transmission complete."), std::string::npos);
        EXPECT_NE(shown.find("Performance Rating:"), std::string::npos);
    }
}

TEST_F(SenderScript, YmodemSendsOneBigBlockAndCountsEightUnits) {
    auto data = pattern_bytes(300, 4);
    std::vector<block> got;
    run_send_keep('F', data, [&] { got = good_receiver(*this, 'C', true); });
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].header, STX);
    EXPECT_TRUE(got[0].check_ok);
    EXPECT_TRUE(same_up_to_sub(data, got[0].data, 1024));
    // Progress is counted in units of 128 bytes, so one block of 1024 adds 8 even though 300 bytes
    // would fit in three units.
    EXPECT_EQ(xfer.blocks_done, 8);
    EXPECT_STREQ(xfer.mode_tag.c_str(), "YMODEM");
    // The counter row shows the eight units.
    EXPECT_NE(shown.find("    8      "), std::string::npos) << shown;
}

TEST_F(SenderScript, EmptyFileGoesAsOneSubBlock) {
    for (char proto : {'D', 'F'}) {
        std::vector<block> got;
        run_send(proto, {}, [&] { got = good_receiver(*this, 'C', true); });
        ASSERT_EQ(got.size(), 1u);
        // The whole block is compared, so its size is checked too: 1024 bytes for 'F', 128 for
        // 'D'.
        EXPECT_EQ(got[0].data, std::vector<uint8_t>(proto == 'F' ? 1024 : 128, SUB));
        EXPECT_EQ(xfer.result, 0);
    }
}

TEST_F(SenderScript, BadBlockIsSentAgainAfterNak) {
    auto data = pattern_bytes(500, 5);
    std::vector<int> numbers;
    run_send('D', data, [&] {
        peer.start('C');
        int naks = 0;
        for (;;) {
            block b;
            if (!read_block(b, true)) break;
            if (b.header == EOT) {
                peer.put(ACK);
                break;
            }
            numbers.push_back(b.number);
            // Block 2 is refused twice and taken on its third arrival; the counter keeps the
            // script from refusing it for ever.
            if (b.number == 2 && naks < 2) {
                ++naks;
                peer.put(NAK);
            } else {
                peer.put(ACK);
            }
        }
    });
    // 500 bytes make four blocks; the two NAKs add two more copies of block 2 and must not move
    // the numbering on.
    EXPECT_EQ(numbers, (std::vector<int>{1, 2, 2, 2, 3, 4}));
    EXPECT_EQ(xfer.result, 0);
    EXPECT_EQ(xfer.errors_total, 2);
}

TEST_F(SenderScript, AStartRequestInPlaceOfTheFirstAnswerSendsTheBlockAgainSoon) {
    // A receiver that lost the first block (lrzsz's rb empties its input just after it asks,
    // so on a pseudo-terminal the block's first bytes can go) asks again with 'C'. That is
    // the block's NAK: it goes again within a second of line time, not after ten.
    for (char proto : {'D', 'F'}) {
        auto data = pattern_bytes(300, 7);
        std::vector<int> numbers;
        int64_t resend_ms = -1;
        run_send(proto, data, [&] {
            peer.start('C');
            int64_t asked_again = -1;
            for (;;) {
                block b;
                // The 20000 is real time, while the delay below is measured on clk, the sender's
                // own time.
                if (!read_block(b, true, 20000)) break;
                if (b.header == EOT) {
                    peer.put(ACK);
                    break;
                }
                numbers.push_back(b.number);
                if (numbers.size() == 1) {
                    // Read before the 'C' goes out, so the measured delay covers the sender's
                    // whole reaction.
                    asked_again = clk.mono_ms();
                    peer.put('C');
                    continue;
                }
                if (numbers.size() == 2) resend_ms = clk.mono_ms() - asked_again;
                peer.put(ACK);
            }
        });
        ASSERT_GE(numbers.size(), 2u) << proto;
        EXPECT_EQ(numbers[0], 1) << proto;
        EXPECT_EQ(numbers[1], 1) << proto << ": the first block again";
        // resend_ms is still -1 if no second block came, which would otherwise pass the upper
        // limit below.
        EXPECT_GE(resend_ms, 0) << proto;
        EXPECT_LT(resend_ms, 1000) << proto << ": line time before the block went again";
        EXPECT_EQ(xfer.result, 0) << proto;
    }
}

TEST_F(SenderScript, OneCanThenSilenceGoesOnTwoCansCancel) {
    auto data = pattern_bytes(200, 6);
    // One CAN followed by silence: the silence is an error and the block goes again.
    std::vector<int> numbers;
    run_send('D', data, [&] {
        peer.start('C');
        bool cancelled_once = false;
        for (;;) {
            block b;
            if (!read_block(b, true, 10000)) break;
            if (b.header == EOT) {
                peer.put(ACK);
                break;
            }
            numbers.push_back(b.number);
            // Only the first arrival of block 1 gets the CAN. The script then waits in read_block,
            // which lets the clock run on to the sender's timeout.
            if (b.number == 1 && !cancelled_once) {
                cancelled_once = true;
                peer.put(CAN);
            } else {
                peer.put(ACK);
            }
        }
    });
    EXPECT_EQ(numbers, (std::vector<int>{1, 1, 2}));
    EXPECT_EQ(xfer.result, 0);

    // Two CANs in a row end the file as cancelled.
    std::vector<uint8_t> tail;
    run_send_keep('D', data, [&] {
        peer.start('C');
        block b;
        // Block 1 is read first so that the CANs come as its answer and not during the start.
        read_block(b, true);
        peer.put(CAN);
        peer.put(CAN);
        uint8_t buf[64];
        pollfd p{peer.fd, POLLIN, 0};
        while (poll(&p, 1, 1500) > 0) {
            ssize_t r = ::read(peer.fd, buf, sizeof buf);
            if (r <= 0) break;
            tail.insert(tail.end(), buf, buf + r);
        }
    });
    EXPECT_EQ(xfer.result, 1);
    EXPECT_NE(shown.find("File transfer canceled!"), std::string::npos);
}

TEST_F(SenderScript, EscAndNoSendsTheCancelSequence) {
    auto data = pattern_bytes(2000, 7);
    std::vector<uint8_t> after;
    // Answers the continue prompt once it is on the screen; without it the prompt would count as
    // unplanned.
    pk.answer = 'n';
    run_send_keep('D', data, [&] {
        peer.start('C');
        block b;
        read_block(b, true);
        pk.push_key(make_key(27));  // Esc while the sender waits for the answer
        uint8_t buf[256];
        pollfd p{peer.fd, POLLIN, 0};
        // Polling the descriptor directly leaves peer.waiting false, so the clock can be held for
        // up to two real seconds. The 3000 ms limit outlasts that hold.
        while (poll(&p, 1, 3000) > 0) {
            ssize_t r = ::read(peer.fd, buf, sizeof buf);
            if (r <= 0) break;
            after.insert(after.end(), buf, buf + r);
        }
    });
    EXPECT_EQ(xfer.result, 1);
    EXPECT_EQ(pk.answers_given, 1);
    EXPECT_NE(shown.find("File transfer canceled!"), std::string::npos);
    std::vector<uint8_t> seq(cancel_sequence, cancel_sequence + 10);
    // Guards the step back of 10 bytes below. Only the end is compared, as other bytes may come
    // before the sequence.
    ASSERT_GE(after.size(), seq.size());
    EXPECT_TRUE(std::equal(seq.begin(), seq.end(), after.end() - 10));
}

TEST_F(SenderScript, YmodemFallsBackTo128AfterMoreThanFiveErrors) {
    auto data = pattern_bytes(5000, 8);
    std::vector<uint8_t> headers;
    std::vector<uint8_t> joined;
    run_send('F', data, [&] {
        peer.start('C');
        int naks = 0;
        int last = 0;
        for (;;) {
            block b;
            if (!read_block(b, true)) break;
            if (b.header == EOT) {
                peer.put(ACK);
                break;
            }
            headers.push_back(b.header);
            // Six refusals make more than five errors, and the seventh try of block 1 is accepted.
            if (b.number == 1 && naks < 6) {
                ++naks;
                peer.put(NAK);
                continue;
            }
            // Refused copies never get here; the number test also drops a repeat of a block
            // already taken.
            if (b.number != last) joined.insert(joined.end(), b.data.begin(), b.data.end());
            last = b.number;
            peer.put(ACK);
        }
    });
    ASSERT_GE(headers.size(), 9u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(headers[size_t(i)], STX) << i;  // 7 tries + block 2
    for (size_t i = 8; i < headers.size(); ++i) EXPECT_EQ(headers[i], SOH) << i;
    // Two large blocks carry 2048 bytes, and the remaining 2952 need 24 small ones: 24 * 128 =
    // 3072, with 120 bytes of SUB.
    EXPECT_EQ(headers.size(), 8u + 24u);
    EXPECT_TRUE(same_up_to_sub(data, joined, 128));
    EXPECT_EQ(xfer.result, 0);
}

TEST_F(SenderScript, FilesOfFourMegabytesAndMoreKeepCounting) {
    auto data = pattern_bytes(4 * 1024 * 1024 + 3000, 9);
    std::vector<uint8_t> joined;
    run_send('F', data, [&] {
        for (auto& b : good_receiver(*this, 'C', true))
            joined.insert(joined.end(), b.data.begin(), b.data.end());
    });
    EXPECT_EQ(xfer.result, 0);
    // 4197304 bytes make 32792 units, just beyond what a signed 16-bit counter holds (32767). The
    // 4099 large blocks also take the one-byte block number round many times.
    EXPECT_EQ(xfer.total_blocks, int32_t((data.size() + 127) / 128));
    EXPECT_GE(xfer.blocks_done, xfer.total_blocks);
    EXPECT_TRUE(same_up_to_sub(data, joined, 1024));
}

TEST_F(SenderScript, MissingFileEndsTheBatchWithAccessResult) {
    xfer_select_protocol('D');
    send_list_free();
    send_list.prefix = (dir + "/").c_str();
    send_list_append("nothere.bin");
    popup_open(14, 4, 67, 17, "Transmit");
    // No script runs here, so peer.waiting keeps its initial true and the clock is free to pass.
    xfer_send_batch();
    std::string s = screen_text();
    popup_close();
    EXPECT_EQ(xfer.result, 3);
    EXPECT_NE(s.find("ERROR: Cannot access"), std::string::npos);
}

// The far side hangs up in the middle of the file: the send ends as cancelled (never as
// sent), with the carrier alarm, and does not wait out its retries.
TEST_F(SenderScript, CarrierLossInTheMiddleEndsTheSendAsCancelled) {
    settings.FC = "FALSE";       // the carrier is watched
    pk.prompt = "Carrier Loss";  // the alarm rings until a key
    // Any nonzero answer makes pk treat the alarm as planned; otherwise it would reply 'n' and
    // count it in unplanned.
    pk.answer = ' ';
    auto data = pattern_bytes(128 * 40, 41);
    int taken = 0;
    write_file(dir + "/file.bin", data);
    std::thread t = peer.run([&] {
        peer.start('C');
        block b;
        // The count is tested first, so after the third ACK no fourth block is read and the line
        // drops with 37 of the 40 blocks not acknowledged.
        while (taken < 3 && read_block(b, true) && b.header == SOH) {
            peer.put(ACK);
            ++taken;
        }
        // This also marks the peer as gone, which makes idle() true and keeps the clock running
        // for the sender after the script ends.
        peer.hang_up();
    });
    send_files_keep_screen('D');
    t.join();
    // Shows that the send was under way when the line dropped and had not failed earlier.
    EXPECT_EQ(taken, 3);
    EXPECT_EQ(xfer.result, 1);
    EXPECT_NE(shown.find("File transfer canceled!"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("File transmission complete."), std::string::npos) << shown;
}
}  // namespace
