// Our MegaLink receiver against a scripted streaming sender in this process, on the paced
// clock: a line that holds more than the space between two damaged bytes, seeded noise both
// ways, and an error in the last window. The receiver must get every file whole, answer each
// go-back with one NAK, and end the file without waiting out a timeout.
#include <atomic>
#include <map>
#include <random>

#include "xfer/headers.h"
#include "xfer_fixture.h"

namespace {
const char MEGA_ESCAPES[] = {char(DLE), 0x11, 0x13, '@', '\r', 0};

// A MegaLink sender: block 0, then the data blocks streamed without waiting, going back to
// the block a NAK names; when all are out, a status request; then EOT. It reads the
// receiver's answers only after every `burst` blocks, as a sender sees them behind a line
// that holds that many. `spacing` damages one byte in every so many it sends (0: none);
// `noise` flips bits, seeded, in both directions.
struct stream_sender {
    stream_sender(raw_peer& p, vx_clock& c, std::vector<uint8_t> d)
        : peer(p), clk(c), data(std::move(d)) {}
    raw_peer& peer;
    vx_clock& clk;
    std::vector<uint8_t> data;
    int burst = 16;
    long spacing = 0;
    double noise = 0;
    unsigned seed = 1;
    // Once the receiver has confirmed the whole file, the last blocks sent once more, as by
    // a sender that took an old acknowledgement for the answer to its status request.
    int stale_resend = 0;
    // Blocks damaged on the line, each on as many of its sendings as it is listed.
    std::map<int, int> damaged;
    // The status request goes out right behind the last block, as our own sender asks at the
    // end of the file, instead of after a quiet wait for answers.
    bool ask_at_once = false;

    // Set when our receive has returned: the script stops asking.
    std::atomic<bool> receiver_done{false};
    std::atomic<bool> script_done{false};

    // What the run showed.
    bool finished = false;           // EOT answered with ACK
    int flipped = 0;                 // bits the noise changed, both ways
    int go_backs = 0;                // bursts answered with a NAK
    int most_naks_in_a_burst = 0;    // NAKs the receiver sent for one stretch of the stream
    int64_t status_answer_ms = -1;   // the last status request: its answer took
    int64_t eot_answer_ms = -1;      // EOT to its acknowledgement
    int64_t slowest_status_ms = -1;  // the slowest answer, ACK or NAK, to a status request
    int64_t data_ms = -1;            // the first data block to the acknowledged EOT

    void run() {
        rng_.seed(seed);
        if (!send_header()) return;
        const int64_t started = clk.mono_ms();
        const int blocks = int((data.size() + 511) / 512);
        int next = 1;
        for (int round = 0; round < 400 && !receiver_done; ++round) {
            if (next <= blocks) {
                for (int k = 0; k < burst && next <= blocks; ++k) send_block(next++);
                if (ask_at_once && next > blocks) put({STATUS_REQ});
            } else {
                put({STATUS_REQ});
            }
            const bool asking = next > blocks;
            int64_t asked = clk.mono_ms();
            // A status request is given 3 s of quiet for its answer: less than the 10 s after
            // which the receiver asks again by itself.
            std::vector<answer> got = answers(next, next <= blocks ? 500 : 3000);
            int naks = 0, nak_to = -1, last_ack = -1;
            int64_t first_ack_ms = -1;
            for (auto& a : got) {
                if (a.what == NAK) {
                    ++naks;
                    nak_to = a.block;
                } else {
                    last_ack = a.block;
                    if (first_ack_ms < 0) first_ack_ms = a.at - asked;
                }
            }
            most_naks_in_a_burst = std::max(most_naks_in_a_burst, naks);
            if (asking && !got.empty())
                slowest_status_ms = std::max(slowest_status_ms, got.back().at - asked);
            if (naks) {
                ++go_backs;
                next = nak_to;
                continue;
            }
            if (next <= blocks) continue;
            if (last_ack < 0) continue;  // the request or its answer was lost: ask again
            status_answer_ms = first_ack_ms;
            if (last_ack == blocks && stale_resend) {
                for (int b = blocks - stale_resend + 1; b <= blocks; ++b) send_block(b);
                stale_resend = 0;
                continue;
            }
            if (last_ack == blocks) break;
            next = last_ack + 1;
        }
        // EOT until the three ACKs come; a damaged EOT draws a NAK or nothing.
        for (int i = 0; i < 10 && !finished && !receiver_done; ++i) {
            int64_t sent = clk.mono_ms();
            put({EOT});
            while (!finished && !receiver_done && !peer.silent_for(clk, 3000)) {
                if (peer.read_byte(100) != ACK) continue;
                eot_answer_ms = clk.mono_ms() - sent;
                data_ms = clk.mono_ms() - started;
                finished = true;
            }
        }
    }

  private:
    struct answer {
        uint8_t what;
        int block;   // the whole block number, near the newest one sent
        int64_t at;  // when it came, on the transfer's clock
    };
    std::mt19937 rng_;
    long sent_ = 0;

    bool chance() {
        bool hit = noise > 0 && std::uniform_real_distribution<double>(0, 1)(rng_) < noise;
        flipped += hit;
        return hit;
    }
    void put(std::vector<uint8_t> v) {
        for (auto& b : v) {
            if (spacing && ++sent_ % spacing == 0) b ^= 0x5A;
            if (chance()) b ^= uint8_t(1 << (rng_() % 8));
        }
        peer.put(v);
        // The line's bytes stay here, not in the receiver's ring, where a flush after its NAK
        // would take them off the line: the receiver sees them as a real line hands them on.
        for (int i = 0, out = 1; out > 0 && i < 10000; ++i)
            if (ioctl(peer.fd, TIOCOUTQ, &out) != 0 || out > 0) usleep(100);
    }
    void put_packet(const xfer_packet& p) { put(escape_encode(p.b, p.count, MEGA_ESCAPES, false)); }

    bool send_header() {
        // The receiver's request: 'C' (later NAK), 01h, FEh.
        for (int tries = 0; tries < 12; ++tries) {
            uint8_t req[3];
            if (!peer.read_exact(req, 3)) return false;
            if ((req[0] != START_CRC && req[0] != NAK) || req[1] != 0x01 || req[2] != 0xFE) {
                peer.drain_input(20);
                continue;
            }
            uint8_t d[128];
            block0_header_data(d, int64_t(data.size()), 0, "STREAM.BIN", true);
            xfer_packet p;
            block0_packet(p, SOH, d, false);
            put_packet(p);
            for (auto& a : answers(0, 500))
                if (a.what == ACK && a.block == 0) return true;
        }
        return false;
    }
    void send_block(int n) {
        xfer_packet p;
        p.b[0] = MEGA_HDR;
        p.b[1] = uint8_t(n);
        p.b[2] = uint8_t(255 - p.b[1]);
        uint8_t* d = p.b + 3;
        std::fill(d, d + 512, SUB);
        size_t from = size_t(n - 1) * 512;
        std::copy(data.begin() + long(from), data.begin() + long(std::min(from + 512, data.size())),
                  d);
        uint32_t c = test_crc32(d, 512, true);
        d[512] = uint8_t(c >> 24);
        d[513] = uint8_t(c >> 16);
        d[514] = uint8_t(c >> 8);
        d[515] = uint8_t(c);
        p.count = 519;
        if (damaged[n] > 0) {
            --damaged[n];
            d[200] ^= 0x5A;
        }
        put_packet(p);
    }
    // Every answer that comes before the receiver has been quiet for quiet_ms of its own
    // time: ACK or NAK with the block number and its complement (escaped).
    std::vector<answer> answers(int newest, int quiet_ms) {
        std::vector<answer> out;
        escape_decoder dec;
        dec.megalink = true;
        std::vector<uint8_t> got;
        while (!receiver_done && !peer.silent_for(clk, quiet_ms)) {
            int c = peer.read_byte(100);
            if (c < 0) continue;
            if (chance()) c ^= 1 << (rng_() % 8);
            int v = dec.feed(uint8_t(c));
            if (v == escape_decoder::ESC_SKIP) continue;
            // The last three bytes, read as an answer: block 6 is an ACK byte, 21 a NAK.
            got.push_back(uint8_t(v));
            if (got.size() > 3) got.erase(got.begin());
            if (got.size() == 3 && (got[0] == ACK || got[0] == NAK) && got[1] == 255 - got[2]) {
                int block = newest - uint8_t(uint8_t(newest) - got[1]);
                out.push_back({got[0], block, clk.mono_ms()});
                got.clear();
            }
        }
        return out;
    }
};

struct MegaLinkStream : xfer_env {
    raw_peer peer;
    paced_clock clk{20, peer};
    prompt_keys pk;
    std::string dst;
    void SetUp() override {
        xfer_env::SetUp();
        pk.answer = 'n';  // a receive that goes on erring stops at the prompt
        frontend_install(&pk);
        clock_install(&clk);
        dst = dir + "/dl";
        mkdir(dst.c_str(), 0755);
        ASSERT_EQ(com_open_device(make_peer_line(peer.fd)), 0);
    }
    void TearDown() override {
        clock_install(nullptr);
        EXPECT_EQ(pk.unplanned, 0) << "the transfer stopped at a prompt the test did not plan";
        xfer_env::TearDown();
        if (peer.fd >= 0) close(peer.fd);
    }
    // Receives what the sender streams; the screen's last picture in shown.
    void receive(stream_sender& tx) {
        std::thread t = peer.run([&] {
            tx.run();
            tx.script_done = true;
        });
        receive_file('K', dst + "/");
        // The script may still wait on the transfer's clock for an answer: time goes on
        // until it sees that nobody answers any more.
        tx.receiver_done = true;
        while (!tx.script_done) clk.sleep_ms(100);
        t.join();
    }
    std::string received() const {
        auto v = read_file(dst + "/STREAM.BIN");
        return std::string(v.begin(), v.end());
    }
};

// 12 blocks (6 KB) on the line ahead of every answer and a damaged byte every 4000: each
// stretch the sender resends holds more damage. The damage in the stream the receiver has
// already thrown away after its NAK draws no further NAK (each would send the sender back
// again), so every stretch moves the file on and the run ends well inside the error limit.
TEST_F(MegaLinkStream, LineHoldingMoreThanTheSpaceBetweenErrorsCompletesIntact) {
    auto data = pattern_bytes(40000, 5);
    stream_sender tx(peer, clk, data);
    tx.burst = 12;
    tx.spacing = 4000;
    receive(tx);
    EXPECT_EQ(xfer.result, 0) << shown;
    EXPECT_TRUE(tx.finished);
    EXPECT_TRUE(received() == std::string(data.begin(), data.end()))
        << received().size() << " bytes";
    EXPECT_GT(tx.go_backs, 10);  // the damage was there, in most stretches
    // About one NAK for each go-back (a damaged block can take two reads to pass).
    EXPECT_LE(tx.most_naks_in_a_burst, 2);
    EXPECT_LE(xfer.errors_total, tx.go_backs + tx.go_backs / 4);
}

// Seeded bit errors in both directions, NAKs and status answers included: every seed ends
// with the file whole (the noise is light, the clock never runs out under load).
TEST_F(MegaLinkStream, NoisyLineBothWaysDeliversTheFileWhole) {
    for (unsigned seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        auto data = pattern_bytes(20000, seed);
        stream_sender tx(peer, clk, data);
        tx.noise = 1.0 / 5000;
        tx.seed = seed;
        receive(tx);
        EXPECT_GT(tx.flipped, 0);
        EXPECT_EQ(xfer.result, 0) << shown;
        EXPECT_TRUE(received() == std::string(data.begin(), data.end()))
            << received().size() << " bytes";
        std::remove((dst + "/STREAM.BIN").c_str());
        peer.drain_input(50);
    }
}

// The error comes in the last window: block 11 of 12 is damaged and sent again, and then,
// with the file complete, blocks 11 and 12 come once more (a sender that took the
// acknowledgement of the resent block for its status answer). They are dropped as blocks
// already stored, and the status request and the EOT after them are answered at once, not
// after a NAK and the 8 s inter-byte timeout of a receiver that thinks it is still recovering.
TEST_F(MegaLinkStream, ErrorInTheLastWindowCostsNoTimeoutAtTheEnd) {
    auto data = pattern_bytes(6000, 9);
    stream_sender tx(peer, clk, data);
    tx.spacing = 10 * 521 + 100;  // a byte of block 11
    tx.stale_resend = 2;
    receive(tx);
    EXPECT_EQ(xfer.result, 0) << shown;
    EXPECT_TRUE(received() == std::string(data.begin(), data.end()))
        << received().size() << " bytes";
    EXPECT_EQ(tx.go_backs, 1);  // the damaged block's NAK, none for the blocks sent again
    EXPECT_GE(tx.status_answer_ms, 0);
    EXPECT_LT(tx.status_answer_ms, 1000);
    EXPECT_GE(tx.eot_answer_ms, 0);
    EXPECT_LT(tx.eot_answer_ms, 1000);
}
// Block 3 of 6 is damaged, and so is its resend; the status request follows right behind the
// resend. The receiver, still waiting for block 3, answers the request with the NAK of
// block 3 at once: the sender goes back again and the file ends, with no 10 s timeout on
// either side and no error counted for the damage it already asked to be sent again.
TEST_F(MegaLinkStream, StatusRequestBehindADamagedResendIsAnsweredAtOnce) {
    auto data = pattern_bytes(3000, 4);
    stream_sender tx(peer, clk, data);
    tx.damaged = {{3, 2}};
    tx.ask_at_once = true;
    receive(tx);
    EXPECT_EQ(xfer.result, 0) << shown;
    EXPECT_TRUE(received() == std::string(data.begin(), data.end()))
        << received().size() << " bytes";
    EXPECT_EQ(tx.go_backs, 2);  // once for each damaged sending of block 3
    EXPECT_EQ(shown.find("Timeout error"), std::string::npos) << shown;
    EXPECT_EQ(xfer.errors_total, 1);
    EXPECT_GE(tx.slowest_status_ms, 0);
    EXPECT_LT(tx.slowest_status_ms, 1000);
    EXPECT_TRUE(tx.finished);
    // Three rounds, each ended by the sender's own 3 s wait for quiet after its request: less
    // than one receive timeout more would cost.
    EXPECT_GE(tx.data_ms, 0);
    EXPECT_LT(tx.data_ms, 10000) << tx.data_ms;
}
}  // namespace
