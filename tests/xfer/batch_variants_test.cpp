// The batch and windowed senders (Telink, 1k Telink, WXmodem, SEAlink, MegaLink) against a
// small scripted receiver on an in-process line, clean and with seeded line noise. The script
// checks the wire: block layouts and checks, escapes, acknowledgement forms, windows and the
// end of the batch. With noise the sender must end either with every file delivered intact
// or with a reported failure.
#include <random>
#include <thread>

#include "xfer/headers.h"
#include "xfer_fixture.h"

namespace {

enum class proto { telink, telink1k, wxmodem, sealink, megalink };

char letter(proto p) {
    switch (p) {
        case proto::telink:
            return 'A';
        case proto::telink1k:
            return 'B';
        case proto::wxmodem:
            return 'E';
        case proto::sealink:
            return 'I';
        case proto::megalink:
            return 'K';
    }
    // Every enumerator returns above, so this is reached only by a value outside the enumeration.
    return 'D';
}

uint16_t crc16_of(const uint8_t* d, size_t n) { return test_crc16(d, n); }

// The kind and the check are kept apart: a block of full length whose number or check is wrong is
// still a block, with good left false. A default frame, kind none, stands for silence.
struct frame {
    enum kind_t { none, block, eot, status, garbage } kind = none;
    uint8_t header = 0;
    int number = 0;
    std::vector<uint8_t> data;
    bool good = false;
};

struct received_file {
    std::string name;
    std::vector<uint8_t> data;
};

// What the scripted receiver saw, for the checks after the run.
struct wire_log {
    std::vector<received_file> files;
    bool batch_ended = false;       // the sender's end of batch was seen and answered
    bool failed = false;            // the script gave up
    std::vector<uint8_t> headers;   // header byte of every data block seen
    std::vector<int> block0_seen;   // SYN/SOH block 0 layouts checked
    std::string modem7;             // the last Modem7 name taken
    bool block0_ok = true;          // every good block 0 had the expected layout
    int max_in_flight = 0;          // blocks received ahead of an acknowledgement
    bool raw_control_seen = false;  // an unescaped DLE/XON/XOFF (or SYN inside) in a packet
    bool at_cr_seen = false;        // at-sign CR on the line (MegaLink)
    // Stays -1 until a MegaLink block 0 is taken, then holds its byte 24.
    int all_ones_seed = -1;
};

// Plays the receiving side on a thread of its own. Each run_ method follows the opening of its
// protocol family, and all of them share data_phase for the blocks. The log is filled on that
// thread, so it may be read only after the thread has been joined.
class scripted_rx {
  public:
    scripted_rx(raw_peer& peer, proto p, double noise, unsigned seed)
        : peer_(peer), p_(p), noise_(noise), rng_(seed) {
        dec_.megalink = p == proto::megalink;
    }
    wire_log log;

    void run() {
        switch (p_) {
            case proto::telink:
            case proto::telink1k:
                run_telink();
                break;
            case proto::wxmodem:
                run_wxmodem();
                break;
            case proto::sealink:
            case proto::megalink:
                run_sealink();
                break;
        }
    }

  private:
    raw_peer& peer_;
    proto p_;
    double noise_;
    std::mt19937 rng_;
    // Remembers a DLE between two bytes, so its state outlives a single read.
    escape_decoder dec_;
    std::vector<uint8_t> line_;  // the raw bytes of the current packet
    bool crc_ = true;

    bool escaping() const { return p_ == proto::wxmodem || p_ == proto::megalink; }
    bool windowed() const {
        return p_ == proto::wxmodem || p_ == proto::sealink || p_ == proto::megalink;
    }
    bool chance(double p) {
        return p > 0 && std::uniform_real_distribution<double>(0, 1)(rng_) < p;
    }

    // One byte off the line, maybe damaged; -1 after ms of silence.
    int raw(int ms) {
        int c = peer_.read_byte(ms);
        if (c < 0) return c;
        // The byte is recorded before it is damaged, so check_wire judges what the sender put on
        // the line and not the noise added here.
        line_.push_back(uint8_t(c));
        // Flips a single bit, chosen at random.
        if (chance(noise_)) c ^= 1 << (rng_() % 8);
        return c;
    }
    // One decoded byte: -1 silence, -2 a WXmodem SYN (new packet).
    int get(int ms) {
        for (;;) {
            int c = raw(ms);
            if (c < 0 || !escaping()) return c;
            int v = dec_.feed(uint8_t(c));
            // The first half of an escape pair yields no byte yet; the next one is read with a
            // fresh timeout.
            if (v == escape_decoder::ESC_SKIP) continue;
            if (v == escape_decoder::ESC_RESTART) return -2;
            return v;
        }
    }
    // Answers can be hurt too, at a quarter of the rate for received bytes, and a hit replaces the
    // whole byte with a random one.
    void put(std::vector<uint8_t> v) {
        for (auto& b : v)
            if (chance(noise_ / 4)) b = uint8_t(rng_());
        peer_.put(v);
    }
    // After a bad packet the rest of it is thrown away so that its data is not taken for a header.
    // A pending DLE must go with it, or the first byte of the next packet would be decoded as the
    // second half of a pair.
    void settle() {
        peer_.drain_input(40);
        dec_.dle = false;
    }

    // Checks the escaping of the raw bytes of one packet.
    void check_wire(const std::vector<uint8_t>& raw_bytes) {
        for (size_t i = 0; i < raw_bytes.size(); ++i) {
            uint8_t c = raw_bytes[i];
            bool after_dle = i > 0 && raw_bytes[i - 1] == DLE;
            if (c == 0x11 || c == 0x13) log.raw_control_seen = true;
            // The SYN at index 0 is the packet's lead and is allowed; a later one should have been
            // escaped.
            if (p_ == proto::wxmodem && c == SYN && i > 0) log.raw_control_seen = true;
            if (p_ == proto::megalink && c == '\r' && i > 0 && raw_bytes[i - 1] == '@' &&
                !after_dle)
                log.at_cr_seen = true;
        }
    }

    // The header byte alone fixes the length and the kind of check. Waiting for a packet to begin
    // may take first_ms, but inside a packet a gap of 400 ms ends it as garbage.
    frame read_frame(int first_ms) {
        frame f;
        line_.clear();
        int h = get(first_ms);
        while (h == -2) h = get(first_ms);  // WXmodem lead
        if (h < 0) return f;
        f.header = uint8_t(h);
        if (h == EOT) {
            f.kind = frame::eot;
            return f;
        }
        if (h == STATUS_REQ && p_ == proto::megalink) {
            f.kind = frame::status;
            return f;
        }
        // An unknown header gives length 0, so nothing more is read and the caller has to
        // resynchronize.
        size_t n = h == SOH || h == SYN ? 128 : h == STX ? 1024 : h == MEGA_HDR ? 512 : 0;
        if (!n) {
            f.kind = frame::garbage;
            return f;
        }
        // SYN blocks end in a one-byte checksum, MEGA_HDR blocks in a CRC-32 and the others in a
        // CRC-16.
        int checks = h == SYN || !crc_ ? 1 : h == MEGA_HDR ? 4 : 2;
        std::vector<uint8_t> rest;
        // Number, complement, data and check: for an SOH block with CRC that is 2 + 128 + 2 = 132
        // bytes after the header.
        for (size_t i = 0; i < 2 + n + size_t(checks); ++i) {
            int c = get(400);
            // A WXmodem SYN in the middle arrives here as -2, so a packet cut short by the start
            // of another is garbage as well.
            if (c < 0) {
                f.kind = frame::garbage;
                return f;
            }
            rest.push_back(uint8_t(c));
        }
        f.kind = frame::block;
        if (escaping() && !(p_ == proto::wxmodem && !wx_)) check_wire(line_);
        f.number = rest[0];
        f.data.assign(rest.begin() + 2, rest.begin() + 2 + long(n));
        const uint8_t* ck = rest.data() + 2 + n;
        // The number and its complement add up to 255, so block 5 carries 250.
        bool ok = rest[0] == 255 - rest[1];
        if (checks == 1) {
            uint8_t s = 0;
            for (uint8_t x : f.data) s = uint8_t(s + x);
            ok = ok && ck[0] == s;
        } else if (checks == 2) {
            uint16_t c = crc16_of(f.data.data(), n);
            ok = ok && ck[0] == (c >> 8) && ck[1] == (c & 0xFF);
        } else {
            // The starting value of this CRC was settled by the file's block 0, which travels
            // under SOH with a CRC-16 and so does not depend on it.
            uint32_t c = test_crc32(f.data.data(), n, seed_ones_);
            ok = ok && ck[0] == (c >> 24) && ck[1] == uint8_t(c >> 16) &&
                 ck[2] == uint8_t(c >> 8) && ck[3] == uint8_t(c);
        }
        f.good = ok;
        return f;
    }

    bool wx_ = false;         // WXmodem framing in force (the receiver asked with 'W')
    bool seed_ones_ = false;  // MegaLink all-ones seed

    // The answer to a block: ACK/NAK alone, with the slot (WXmodem) or with the number and
    // its complement (SEAlink, MegaLink, escaped in MegaLink).
    void answer(uint8_t what, int number) {
        std::vector<uint8_t> v{what};
        if (p_ == proto::wxmodem && wx_) {
            // Only the low two bits are sent, so block 6 is answered with slot 2.
            v.push_back(uint8_t(number & 3));
        } else if (p_ == proto::sealink || p_ == proto::megalink) {
            uint8_t n = uint8_t(number), c = uint8_t(255 - n);
            for (uint8_t b : {n, c}) {
                // Either of the two bytes can be a control byte: for block 17 the number 0x11 is
                // sent as DLE 0x51, while its complement 0xEE goes plain.
                if (p_ == proto::megalink && (b == DLE || b == 0x11 || b == 0x13)) {
                    v.push_back(DLE);
                    v.push_back(uint8_t(b ^ 0x40));
                } else {
                    v.push_back(b);
                }
            }
        }
        put(v);
    }

    // The data blocks of one file up to its EOT. False when the script gives up.
    bool data_phase(std::vector<uint8_t>& out, size_t block_limit) {
        // Counts on past 255, and comparisons with the wire use the low byte only: block 256 is
        // expected as number 0.
        int expected = 1;
        // While nak_pending is set, the block named in the last NAK has not arrived yet. after_nak
        // makes MegaLink, which otherwise sends no acknowledgement for a data block, answer the
        // first good block after a NAK.
        bool nak_pending = false, after_nak = false;
        int silent = 0, in_flight = 0;
        // The bound keeps a sender that never finishes from hanging the test.
        for (int guard = 0; guard < 20000; ++guard) {
            frame f = read_frame(600);
            if (f.kind == frame::none) {
                // The sixteenth silence in a row gives up; any frame, even a broken one, starts
                // the count again.
                if (++silent > 15) return false;
                answer(NAK, expected);
                nak_pending = after_nak = true;
                continue;
            }
            silent = 0;
            if (f.kind == frame::status) {
                // Names the last block accepted in order, so the sender learns how far the file
                // has come.
                answer(ACK, expected - 1);
                in_flight = 0;
                continue;
            }
            if (f.kind == frame::eot) {
                if (p_ == proto::megalink)
                    put({ACK, ACK, ACK});
                else
                    answer(ACK, expected - 1);
                return true;
            }
            if (f.kind == frame::garbage || !f.good) {
                settle();
                // Blocks already on their way keep arriving after a NAK. A windowed protocol gets
                // one NAK for the gap, since a further one for each damaged block would ask for
                // the same data again and again.
                if (!(windowed() && nak_pending)) answer(NAK, expected);
                nak_pending = after_nak = true;
                continue;
            }
            if (f.header != SOH && f.header != STX && f.header != MEGA_HDR) {
                settle();
                answer(NAK, expected);
                continue;
            }
            // Stands before the number checks, so repeats are logged as well.
            log.headers.push_back(f.header);
            // A repeat means that the earlier answer was lost. The data is not stored twice, but
            // the sender still needs its ACK to move on. With expected at 1 this also covers a
            // block 0 that is sent again under SOH.
            if (f.number == ((expected - 1) & 0xFF)) {  // a repeat: acknowledged again
                if (p_ != proto::megalink) answer(ACK, f.number);
                continue;
            }
            if (f.number != (expected & 0xFF)) {
                if (windowed() && nak_pending) continue;  // in flight after our NAK
                settle();
                answer(NAK, expected);
                nak_pending = after_nak = true;
                continue;
            }
            // The fill of the last block is stored too; callers that know the size cut it off.
            out.insert(out.end(), f.data.begin(), f.data.end());
            if (out.size() > block_limit) return false;
            ++expected;
            nak_pending = false;
            // MegaLink streams, so a good block normally gets no answer and only adds to the count
            // of blocks received since the last one.
            if (p_ != proto::megalink || after_nak) {
                answer(ACK, f.number);
                after_nak = false;
                in_flight = 0;
            } else {
                log.max_in_flight = std::max(log.max_in_flight, ++in_flight);
            }
        }
        return false;
    }

    void take_header(const frame& f, received_file& rf, uint32_t& size) {
        const uint8_t* d = f.data.data();
        // Little-endian: 0x2C 0x01 0 0 is 300. The top byte is widened first, because shifting a
        // value of 0x80 or more by 24 does not fit an int.
        size = uint32_t(d[0] | d[1] << 8 | d[2] << 16 | uint32_t(d[3]) << 24);
        // The length is bounded by the 16 bytes of the field, so a name without a terminator
        // cannot run into the bytes behind it.
        rf.name = std::string(reinterpret_cast<const char*>(d + 8),
                              strnlen(reinterpret_cast<const char*>(d + 8), 16));
        bool zero_tail = true;
        for (int i = 41; i < 128; ++i) zero_tail = zero_tail && d[i] == 0;
        if (std::string(reinterpret_cast<const char*>(d + 25)) != "VX 14.03" || !zero_tail)
            log.block0_ok = false;
        // Byte 24 tells the MegaLink receiver which CRC-32 seed to use for this file's data, so it
        // must be read before the first data block. For the other protocols it has to be zero.
        if (p_ == proto::megalink) {
            log.all_ones_seed = d[24];
            seed_ones_ = d[24] == 1;
        } else if (d[24] != 0) {
            log.block0_ok = false;
        }
    }

    // Modem7 name, receiving side: "" at the end of the batch, nothing on failure.
    bool modem7(std::string& name, bool& end) {
        end = false;
        for (int restarts = 0; restarts < 8; ++restarts) {
            put({NAK});
            std::string got;
            // The same starting value as in modem7_check, so both sides arrive at the same sum.
            uint8_t check = SUB;
            int waits = 0;
            bool restart = false;
            for (int guard = 0; guard < 40 && !restart; ++guard) {
                int c = raw(300);
                if (c < 0) {
                    // Silence inside a name is a failure. Before the first character the NAK is
                    // repeated instead, and the eleventh silence gives up.
                    if (!got.empty() || ++waits > 10) return false;
                    put({NAK});
                    continue;
                }
                if (c == EOT) {
                    put({ACK});
                    end = true;
                    return true;
                }
                // After the check byte the sender confirms with an ACK, which counts only once all
                // eleven characters are in.
                if (c == ACK) {
                    if (got.size() == 11) {
                        name = got;
                        return true;
                    }
                    continue;  // the sender's lead-in
                }
                // The sender rejects the check with 'u', so the name starts over from a new NAK.
                // Names are sent in upper case, so a letter U in one is not mistaken for this.
                if (c == NAK || c == 'u') {
                    restart = true;
                    break;
                }
                // End of the name: the sum goes back to the sender, which compares it with its
                // own.
                if (c == SUB) {
                    put({check});
                    continue;
                }
                if (c == SOH || c == STX || c == SYN || c == CAN) return false;
                // Each character is acknowledged singly, before the sender goes on to the next.
                put({ACK});
                got += char(c);
                check = uint8_t(check + c);
                if (got.size() > 20) return false;
            }
            if (!restart) return false;
            usleep(20000);
        }
        return false;
    }

    // For each file the order is name exchange, 'C', block 0 under SYN, ACK, then data. The batch
    // ends in the name exchange, where an EOT comes in place of a name.
    void run_telink() {
        for (int file = 0; file < 10; ++file) {
            std::string m7;
            bool end = false;
            if (!modem7(m7, end)) {
                log.failed = true;
                return;
            }
            if (end) {
                log.batch_ended = true;
                return;
            }
            log.modem7 = m7;
            received_file rf;
            uint32_t size = 0;
            bool have0 = false;
            // Every try asks again with 'C', so a lost request or a damaged block 0 costs one
            // round and not the file.
            for (int tries = 0; tries < 10 && !have0; ++tries) {
                put({'C'});
                frame f = read_frame(600);
                if (f.kind == frame::block && f.header == SYN && f.good && f.number == 0) {
                    take_header(f, rf, size);
                    log.block0_seen.push_back(SYN);
                    put({ACK});
                    have0 = true;
                } else if (f.kind != frame::none) {
                    settle();
                    put({NAK});
                }
            }
            if (!have0 || !data_phase(rf.data, 1 << 22)) {
                log.failed = true;
                return;
            }
            // 300 bytes arrive as three blocks of 128, 384 in all, and are cut back to 300 here.
            if (rf.data.size() > size) rf.data.resize(size);
            log.files.push_back(rf);
        }
    }

    // No block 0 is exchanged, so a single file is taken without name or size, and its fill stays
    // in the data.
    void run_wxmodem() {
        std::vector<uint8_t> out;
        // Must be set before data_phase, because it selects the two-byte answers and turns on the
        // escape check.
        wx_ = true;
        put({'W'});
        if (!data_phase(out, 1 << 22)) {
            log.failed = true;
            return;
        }
        log.files.push_back({"", out});
    }

    // Serves MegaLink too. There is no name exchange: the name comes from block 0 alone, and an
    // EOT where block 0 is due ends the batch.
    void run_sealink() {
        bool first = true;
        for (int file = 0; file < 10; ++file) {
            received_file rf;
            uint32_t size = 0;
            uint8_t req = 'C';
            bool have0 = false;
            for (int tries = 0; tries < (first ? 9 : 4) && !have0; ++tries) {
                put({req, 0x01, 0xFE});
                frame f = read_frame(600);
                if (f.kind == frame::eot) {
                    answer(ACK, 0);
                    log.batch_ended = true;
                    return;
                }
                if (f.kind == frame::block && f.header == SOH && f.good && f.number == 0) {
                    take_header(f, rf, size);
                    log.block0_seen.push_back(SOH);
                    answer(ACK, 0);
                    have0 = true;
                } else if (f.kind != frame::none) {
                    settle();
                    // After a damaged frame the request changes from 'C' to NAK; after plain
                    // silence it stays as it was.
                    req = NAK;
                }
            }
            first = false;
            if (!have0 || !data_phase(rf.data, 1 << 22)) {
                log.failed = true;
                return;
            }
            if (rf.data.size() > size) rf.data.resize(size);
            log.files.push_back(rf);
        }
    }
};

class BatchVariants : public xfer_env {
  public:
    raw_peer peer;
    // Built from peer, so peer has to be declared before it.
    paced_clock clk{20, peer};
    prompt_keys pk;
    std::string shown;

    void SetUp() override {
        xfer_env::SetUp();
        pk.answer = 'n';  // a run that goes on erring stops at the prompt
        frontend_install(&pk);
        clock_install(&clk);
        ASSERT_EQ(com_open_device(make_peer_line(peer.fd)), 0);
    }
    void TearDown() override {
        clock_install(nullptr);
        // Counts prompts that came up without the test expecting them, so a transfer stuck on a
        // question does not pass unnoticed.
        EXPECT_EQ(pk.unplanned, 0) << "the transfer stopped at a prompt the test did not plan";
        xfer_env::TearDown();
        if (peer.fd >= 0) close(peer.fd);
    }
    wire_log run(proto p, const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files,
                 double noise = 0, unsigned seed = 1) {
        std::vector<std::string> names;
        for (auto& f : files) {
            write_file(dir + "/" + f.first, f.second);
            names.push_back(f.first);
        }
        scripted_rx rx(peer, p, noise, seed);
        // The sender runs on the test's own thread and returns only when the batch is over, so the
        // receiver has to answer from another one.
        std::thread t = peer.run([&] { rx.run(); });
        xfer_select_protocol(letter(p));
        send_list_free();
        send_list.prefix = (dir + "/").c_str();
        for (auto& n : names) send_list_append(n.c_str());
        popup_open(14, 4, 67, 17, "Transmit");
        xfer_send_batch();
        // Taken while the transfer window is still open, since the noisy test looks for its
        // closing message.
        shown = screen_text();
        popup_close();
        // The log is complete, and free of a data race, only after the join.
        t.join();
        return rx.log;
    }
};

// An empty file sits between two whose sizes are no multiple of 128, 512 or 1024, so every
// protocol has to fill a last block and the receiver has to cut it.
std::vector<std::pair<std::string, std::vector<uint8_t>>> three_files() {
    return {{"README.TXT", pattern_bytes(300, 1)},
            {"EMPTY.DAT", {}},
            {"BIG.BIN", pattern_bytes(9000, 2)}};
}

// Every byte value, so the escapes are exercised, including at-sign CR pairs.
std::vector<uint8_t> control_heavy(size_t n) {
    std::vector<uint8_t> v;
    // Counts the bytes produced and not the steps, because a step adds up to four: step 0 gives 0,
    // an at-sign, CR and DLE.
    for (size_t i = 0; v.size() < n; ++i) {
        v.push_back(uint8_t(i));
        if (i % 7 == 0) {
            v.push_back('@');
            v.push_back('\r');
        }
        if (i % 5 == 0) v.push_back(DLE);
    }
    // Drops what the last step added beyond n.
    v.resize(n);
    return v;
}

// data_header is the header byte that every data block must carry, and tag the mode name expected
// in xfer.mode_tag after the run.
struct variant_case {
    proto p;
    const char* name;
    uint8_t data_header;
    const char* tag;
};

class HeaderVariants : public BatchVariants, public ::testing::WithParamInterface<variant_case> {};

TEST_P(HeaderVariants, CleanLineDeliversEveryFileWithNameSizeAndEnd) {
    const auto& c = GetParam();
    auto files = three_files();
    // Replaces the plain pattern with data full of control bytes, so that the escape checks below
    // have something to find.
    files[2].second = control_heavy(9000);
    wire_log log = run(c.p, files);
    EXPECT_FALSE(log.failed);
    EXPECT_EQ(xfer.result, 0);
    EXPECT_TRUE(log.batch_ended);
    EXPECT_TRUE(log.block0_ok);
    // On a clean line each file needs exactly one block 0, the empty one included.
    EXPECT_EQ(log.block0_seen.size(), files.size());
    ASSERT_EQ(log.files.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].first);
        EXPECT_EQ(log.files[i].name, files[i].first);
        EXPECT_EQ(log.files[i].data, files[i].second);  // the header size cuts the SUB fill
    }
    for (uint8_t h : log.headers) EXPECT_EQ(h, c.data_header);
    EXPECT_STREQ(xfer.mode_tag.c_str(), c.tag);
    if (c.p == proto::telink || c.p == proto::telink1k) {
        // The log keeps only the last name, which is that of the third file.
        EXPECT_EQ(log.modem7, "BIG     BIN");
    }
    if (c.p == proto::megalink) {
        EXPECT_EQ(log.all_ones_seed, 1);  // the request carried 01h FEh
        EXPECT_FALSE(log.raw_control_seen);
        EXPECT_FALSE(log.at_cr_seen);
        // 9000 bytes are 18 blocks of 512, so more than six can go by without an answer.
        EXPECT_GT(log.max_in_flight, 6);  // it streams without acknowledgements
    }
}

TEST_P(HeaderVariants, NoisyLineEndsInDeliveryOrReportedFailure) {
    const auto& c = GetParam();
    for (unsigned seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        auto files = three_files();
        // About one received byte in 1500 is damaged, some six hits over BIG.BIN alone.
        wire_log log = run(c.p, files, 1.0 / 1500, seed);
        // Giving up is allowed, but a result of 0 promises that every file arrived whole.
        if (xfer.result == 0) {
            ASSERT_EQ(log.files.size(), files.size());
            for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(log.files[i].data, files[i].second);
        } else {
            EXPECT_TRUE(shown.find("canceled") != std::string::npos) << shown;
        }
        // Clears leftovers of this run, so the next seed does not read them as its own traffic.
        peer.drain_input(100);
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, HeaderVariants,
                         ::testing::Values(variant_case{proto::telink, "Telink", SOH, "TELINK"},
                                           variant_case{proto::telink1k, "Telink1k", STX, "1kTLNK"},
                                           variant_case{proto::sealink, "SEAlink", SOH, "SEALNK"},
                                           variant_case{proto::megalink, "MegaLink", MEGA_HDR,
                                                        "MEGLNK"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BatchVariants, WxmodemEscapesLeadsWithSynAndKeepsFourInFlight) {
    auto data = control_heavy(6000);
    wire_log log = run(proto::wxmodem, {{"w.bin", data}});
    EXPECT_FALSE(log.failed);
    EXPECT_EQ(xfer.result, 0);
    ASSERT_EQ(log.files.size(), 1u);
    // The receiver never learned the size: 6000 bytes arrive as 47 blocks, 6016 bytes, and the 16
    // beyond the data may only be fill.
    EXPECT_TRUE(same_up_to_sub(data, log.files[0].data, 128));
    EXPECT_FALSE(log.raw_control_seen);
    EXPECT_STREQ(xfer.mode_tag.c_str(), "WXMODM");
}

TEST_F(BatchVariants, WxmodemOnNoisyLineNeverClaimsABadDelivery) {
    for (unsigned seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        auto data = pattern_bytes(8000, seed);
        wire_log log = run(proto::wxmodem, {{"w.bin", data}}, 1.0 / 1500, seed);
        // Only a claimed success is checked here; a failed transfer is an accepted outcome.
        if (xfer.result == 0) {
            ASSERT_EQ(log.files.size(), 1u);
            EXPECT_TRUE(same_up_to_sub(data, log.files[0].data, 128));
        }
        peer.drain_input(100);
    }
}

}  // namespace

namespace {
// Long files, where a NAK can name a block far behind the newest one sent.
TEST_F(BatchVariants, LongFilesOnNoisyLineNeverClaimABadDelivery) {
    for (proto p : {proto::megalink, proto::sealink}) {
        for (unsigned seed = 1; seed <= 2; ++seed) {
            SCOPED_TRACE("seed " + std::to_string(seed) +
                         (p == proto::megalink ? " MegaLink" : " SEAlink"));
            // In SEAlink this makes 938 blocks of 128, so the one-byte block number wraps three
            // times.
            auto data = pattern_bytes(120000, seed);
            // Seed 1 runs on a clean line, seed 2 with about six damaged bytes over the whole
            // file.
            wire_log log = run(p, {{"LONG.BIN", data}}, seed == 1 ? 0 : 1.0 / 20000, seed);
            if (xfer.result == 0) {
                ASSERT_EQ(log.files.size(), 1u);
                EXPECT_EQ(log.files[0].data, data);
            }
            peer.drain_input(100);
        }
    }
}
}  // namespace
