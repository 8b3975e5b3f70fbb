// The receiver against a scripted sender on an in-process line, on a fast clock.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <functional>
#include <thread>

#include "xfer/headers.h"
#include "xfer/status.h"
#include "xfer_fixture.h"

namespace {

std::vector<uint8_t> make_block(uint8_t header, int number, const std::vector<uint8_t>& data,
                                bool crc) {
    std::vector<uint8_t> b;
    b.reserve(data.size() + 5);
    b.push_back(header);
    b.push_back(uint8_t(number));
    b.push_back(uint8_t(255 - number));
    for (uint8_t x : data) b.push_back(x);
    if (crc) {
        uint16_t c = test_crc16(data.data(), data.size());
        b.push_back(uint8_t(c >> 8));
        b.push_back(uint8_t(c));
    } else {
        uint8_t s = 0;
        for (uint8_t x : data) s = uint8_t(s + x);
        b.push_back(s);
    }
    return b;
}

class ReceiverScript : public xfer_env {
  public:
    raw_peer peer;
    paced_clock clk{50, peer};
    prompt_keys pk;
    std::vector<uint8_t> from_receiver;  // every byte the receiver sent, in order

    void SetUp() override {
        xfer_env::SetUp();
        frontend_install(&pk);
        clock_install(&clk);
        force_checksum = 0;
        ASSERT_EQ(com_open_device(make_peer_line(peer.fd)), 0);
    }
    void TearDown() override {
        clock_install(nullptr);
        force_checksum = 0;
        EXPECT_EQ(pk.unplanned, 0) << "the transfer stopped at a prompt the test did not plan";
        xfer_env::TearDown();
        if (peer.fd >= 0) close(peer.fd);
    }
    int next(int ms = 5000) {
        int c = peer.read_byte(ms);
        if (c >= 0) from_receiver.push_back(uint8_t(c));
        return c;
    }
    // Waits for the given byte from the receiver, skipping others.
    bool wait_for(uint8_t want, int ms = 5000) {
        for (;;) {
            int c = next(ms);
            if (c < 0) return false;
            if (c == want) return true;
        }
    }
    void run_receive(char protocol, const std::string& path, const std::function<void()>& sender) {
        std::thread t = peer.run([&] {
            sender();
            // Keep reading what the receiver still says, so nothing backs up on the line.
            for (int c; (c = next(400)) >= 0;) {
            }
        });
        receive_file(protocol, path);
        t.join();
    }
    // A sender that waits for 'C' and sends the blocks, each until acknowledged, then EOT.
    void plain_sender(const std::vector<std::vector<uint8_t>>& blocks) {
        if (!wait_for('C')) return;
        for (auto& b : blocks) {
            peer.put(b);
            if (!wait_for(ACK)) return;
        }
        peer.put(EOT);
        wait_for(ACK);
    }
};

std::vector<uint8_t> unit(const std::vector<uint8_t>& data, size_t i, size_t n = 128) {
    std::vector<uint8_t> u(n, SUB);
    for (size_t k = 0; k < n && i * n + k < data.size(); ++k) u[k] = data[i * n + k];
    return u;
}

TEST_F(ReceiverScript, XmodemFileKeepsWholeBlocks) {
    auto data = pattern_bytes(300, 21);
    std::vector<std::vector<uint8_t>> blocks;
    for (int i = 0; i < 3; ++i)
        blocks.push_back(make_block(SOH, i + 1, unit(data, size_t(i)), true));
    std::string path = dir + "/got.bin";
    run_receive('D', path, [&] { plain_sender(blocks); });
    EXPECT_EQ(xfer.result, 0);
    auto got = read_file(path);
    EXPECT_EQ(got.size(), 384u);
    EXPECT_TRUE(same_up_to_sub(data, got, 128));
    EXPECT_NE(shown.find("File transfer complete."), std::string::npos);
    EXPECT_NE(shown.find("Performance Rating:"), std::string::npos);
}

TEST_F(ReceiverScript, ChecksumToggleAsksWithNakSixTimes) {
    force_checksum = 1;
    auto data = pattern_bytes(128, 22);
    std::string path = dir + "/got.bin";
    int naks = 0;
    run_receive('D', path, [&] {
        while (naks < 6 && next(5000) == NAK) ++naks;
        peer.put(make_block(SOH, 1, data, false));
        if (!wait_for(ACK)) return;
        peer.put(EOT);
        wait_for(ACK);
    });
    EXPECT_EQ(naks, 6);
    EXPECT_EQ(xfer.result, 0);
    EXPECT_EQ(read_file(path), data);
}

TEST_F(ReceiverScript, CrcRequestFallsBackToNakAfterThreeTries) {
    auto data = pattern_bytes(128, 23);
    std::string path = dir + "/got.bin";
    std::vector<int> asks;
    run_receive('D', path, [&] {
        while (asks.size() < 4) asks.push_back(next(5000));
        peer.put(make_block(SOH, 1, data, false));
        if (!wait_for(ACK)) return;
        peer.put(EOT);
        wait_for(ACK);
    });
    EXPECT_EQ(asks, (std::vector<int>{'C', 'C', 'C', NAK}));
    EXPECT_EQ(xfer.result, 0);
    EXPECT_EQ(read_file(path), data);
}

TEST_F(ReceiverScript, RepeatedBlockIsAcknowledgedAndDropped) {
    auto data = pattern_bytes(256, 24);
    auto b1 = make_block(SOH, 1, unit(data, 0), true), b2 = make_block(SOH, 2, unit(data, 1), true);
    std::string path = dir + "/got.bin";
    run_receive('D', path, [&] { plain_sender({b1, b1, b2}); });
    EXPECT_EQ(xfer.result, 0);
    EXPECT_EQ(read_file(path), data);
}

TEST_F(ReceiverScript, BadBlocksAreRefusedAndTheFileStaysWhole) {
    auto data = pattern_bytes(256, 25);
    auto good1 = make_block(SOH, 1, unit(data, 0), true);
    auto good2 = make_block(SOH, 2, unit(data, 1), true);
    auto bad_crc = good2;
    bad_crc[50] ^= 0x40;
    auto bad_cmp = good2;
    bad_cmp[2] = 0;
    auto out_of_seq = make_block(SOH, 3, unit(data, 1), true);
    // 133 bytes that begin with CAN: a damaged block, not a cancel.
    auto can_led = good2;
    can_led[0] = CAN;
    std::string path = dir + "/got.bin";
    int naks = 0;
    run_receive('D', path, [&] {
        if (!wait_for('C')) return;
        peer.put(good1);
        if (!wait_for(ACK)) return;
        for (auto* b : {&bad_crc, &bad_cmp, &out_of_seq, &can_led}) {
            peer.put(*b);
            if (next(5000) == NAK) ++naks;
        }
        peer.put(good2);
        if (!wait_for(ACK)) return;
        peer.put(EOT);
        wait_for(ACK);
    });
    EXPECT_EQ(naks, 4);
    EXPECT_EQ(xfer.result, 0);
    EXPECT_EQ(xfer.errors_total, 4);
    EXPECT_EQ(read_file(path), data);
}

// The end of an Xmodem file after a NAK, where no size tells whether the file is whole. A
// sender that answers the NAK of a damaged block by going back to the wrong block and then
// ending must not leave a short file reported complete; a sender whose EOT came damaged (so
// it drew the NAK) and that sends EOT again, as senders do, ends the file whole.
TEST_F(ReceiverScript, EotWhileAResendIsAwaitedEndsTheFileOnlyWhenItCanBeWhole) {
    struct {
        const char* what;
        bool faulty;  // block 3 comes damaged and the sender goes back to block 2
        int result;
    } cases[] = {
        {"the sender goes back to the wrong block, then ends", true, 1},
        {"the first EOT came damaged and drew the NAK", false, 0},
    };
    pk.answer = 'n';  // the error limit's question, once the faulty sender has gone quiet
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto data = pattern_bytes(384, 41);
        std::vector<std::vector<uint8_t>> b;
        for (int i = 0; i < 3; ++i)
            b.push_back(make_block(SOH, i + 1, unit(data, size_t(i)), true));
        std::string path = dir + "/eot" + std::to_string(&c - cases) + ".bin";
        bool eot_acked = false;
        run_receive('D', path, [&] {
            if (!wait_for('C')) return;
            for (int i = 0; i < 2; ++i) {
                peer.put(b[size_t(i)]);
                if (!wait_for(ACK)) return;
            }
            if (c.faulty) {
                auto bad = b[2];
                bad[50] ^= 0x40;
                peer.put(bad);
                if (!wait_for(NAK)) return;
                peer.put(b[1]);  // not the block asked for
                if (!wait_for(ACK)) return;
            } else {
                peer.put(b[2]);
                if (!wait_for(ACK)) return;
                peer.put(uint8_t(EOT ^ 0x80));  // the EOT as the line damaged it
                if (!wait_for(NAK)) return;
            }
            // As our sender and sx do: EOT again while it draws a NAK, three times at most.
            for (int i = 0; i < 3 && !eot_acked; ++i) {
                peer.put(EOT);
                int a = next(5000);
                eot_acked = a == ACK;
                if (a != ACK && a != NAK) break;
            }
        });
        EXPECT_EQ(xfer.result, c.result) << shown;
        EXPECT_EQ(eot_acked, c.result == 0);
        EXPECT_EQ(shown.find("File transfer complete.") != std::string::npos, c.result == 0)
            << shown;
        if (c.result == 0) {
            EXPECT_EQ(read_file(path), data);
        }
        peer.drain_input(50);
    }
}

TEST_F(ReceiverScript, ShortStxBlockIsALengthError) {
    // 1028 bytes whose last two pass as the check of the 1024 bytes before the last one.
    std::vector<uint8_t> bytes;
    for (unsigned seed = 1; bytes.empty(); ++seed) {
        auto d = pattern_bytes(1024, seed);
        for (int last = 0; last < 256; ++last) {
            d[1023] = uint8_t(last);
            uint16_t c = test_crc16(d.data(), 1024);
            if ((c >> 8) == last) {
                bytes.push_back(STX);
                bytes.push_back(1);
                bytes.push_back(254);
                for (uint8_t x : d) bytes.push_back(x);
                bytes.push_back(uint8_t(c));
                break;
            }
        }
    }
    ASSERT_EQ(bytes.size(), 1028u);
    std::string path = dir + "/got.bin";
    auto good = make_block(STX, 1, pattern_bytes(1024, 99), true);
    int answer = -1;
    run_receive('F', path, [&] {
        if (!wait_for('C')) return;
        peer.put(bytes);
        answer = next(5000);
        peer.put(good);
        if (!wait_for(ACK)) return;
        peer.put(EOT);
        wait_for(ACK);
    });
    EXPECT_EQ(answer, NAK);
    EXPECT_EQ(xfer.errors_total, 1);
    EXPECT_EQ(read_file(path), pattern_bytes(1024, 99));
}

TEST_F(ReceiverScript, ExistingFileIsKeptWhenTheAnswerIsNo) {
    // A long path is shown by its end, so the question stays on its line.
    std::string sub = dir + "/a-directory-name-long-enough-to-overflow-the-window";
    mkdir(sub.c_str(), 0755);
    std::string path = sub + "/old.bin";
    write_file(path, {1, 2, 3});
    pk.prompt = "'...-the-window/old.bin' already exists.   PRESS KEY!";
    pk.answer = 'n';
    pk.prompt2 = "Continue?  y/n";
    pk.answer2 = 'n';
    run_receive('D', path, [] {});
    EXPECT_EQ(xfer.result, 1);
    EXPECT_EQ(read_file(path), (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(ReceiverScript, FileThatCannotBeCreatedCancelsTheSender) {
    std::string path = dir + "/no/such/dir/got.bin";
    pk.prompt = "Strike any key...";
    pk.answer = ' ';
    run_receive('D', path, [] {});
    EXPECT_EQ(xfer.result, 1);
    EXPECT_NE(shown.find("ERROR: Cannot create file."), std::string::npos) << shown;
    int cans = 0;
    for (uint8_t c : from_receiver) cans += c == CAN;
    EXPECT_GE(cans, 5);
}

TEST_F(ReceiverScript, FullDiskStopsAndLeavesNoFile) {
    auto data = pattern_bytes(128 * 20, 26);
    std::vector<std::vector<uint8_t>> blocks;
    for (int i = 0; i < 20; ++i)
        blocks.push_back(make_block(SOH, i + 1, unit(data, size_t(i)), true));
    std::string path = dir + "/got.bin";
    pk.prompt = "ERROR: Cannot write to disk.";
    pk.answer = ' ';
    // The file may not grow past 1000 bytes: the first batch of 8 units already fails.
    signal(SIGXFSZ, SIG_IGN);
    rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 1000;
    setrlimit(RLIMIT_FSIZE, &small);
    run_receive('D', path, [&] { plain_sender(blocks); });
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(xfer.result, 1);
    // The error stood on the screen while the alarm rang, until a key.
    EXPECT_GE(pk.answers_given, 1);
    EXPECT_NE(shown.find("File transfer canceled!"), std::string::npos) << shown;
    EXPECT_FALSE(file_exists(path.c_str()));
    int cans = 0;
    for (uint8_t c : from_receiver) cans += c == CAN;
    EXPECT_GE(cans, 5);
}

TEST(ReceivedNames, StayInsideTheDownloadDirectory) {
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"FILE.EXT", "FILE.EXT"},
        {"DIR/SUB/FILE.EXT", "FILE.EXT"},
        {"C:\\DOS\\X.COM", "X.COM"},
        {"/etc/passwd", "passwd"},
        {"../../.bashrc", ".bashrc"},
        {"..", ""},
        {"a/..", ""},
        {"na\x1b[2Jme\x07", "na[2Jme"},
        {"dir/", ""},
        {"A:B", "B"},
    };
    for (auto& c : cases) {
        char out[64];
        safe_base_name(c.in, out, sizeof out);
        EXPECT_STREQ(out, c.out) << c.in;
    }
    // A name cut to fit a small buffer is checked as cut (found by the names fuzzer).
    for (const char* in : {"..[", ".x", "..."}) {
        char small[2];
        safe_base_name(in, small, sizeof small);
        EXPECT_STRNE(small, ".") << in;
    }
}

TEST(StatusDisplay, ElapsedTimeAndTableText) {
    test_clock tc;
    clock_scope cs(&tc);
    screen_init();
    xfer_mark_start();
    char el[12];
    tc.advance_ms((2 * 60 + 5) * 1000);
    xfer_elapsed_text(el);
    EXPECT_STREQ(el, "    2.05");
    tc.advance_ms(60 * 60 * 1000);
    xfer_elapsed_text(el);
    EXPECT_STREQ(el, " 1:02.05");
    window(15, 5, 66, 16);
    xfer_draw_table(true);
    std::string row;
    for (int c = 15; c < 15 + 50; ++c) row += char(cell_read(c, 7).ch);
    EXPECT_EQ(row, "  \xB3  Block  \xB3  Error  \xB3 Window \xB3  Sent  \xB3 Elapse \xB3");
    xfer.blocks_done = 40000;  // past what 16 bits held
    xfer.errors_total = 3;
    xfer.outstanding = 9;
    xfer.last_sent_no = 0x1F5;
    xfer_status_send();
    row.clear();
    for (int c = 20; c < 20 + 43; ++c) row += char(cell_read(c, 10).ch);
    EXPECT_EQ(row, "40000        3     STREAM     245   1:02.05");
    window(1, 1, 80, 25);
}

TEST(StatusDisplay, LongFileNameInTheModeLineStopsAtTheWindowEdge) {
    screen_init();
    window(15, 5, 66, 16);
    gotoxy(16, XFER_ROW_MODE);
    xfer_mode_name("  Ymodem Batch: %s", "quarterly-report-of-the-northern-branch.2026.tar.gz");
    std::string row, below;
    for (int c = 15; c <= 66; ++c) {
        row += char(cell_read(c, 5 + XFER_ROW_MODE - 1).ch);
        below += char(cell_read(c, 5 + XFER_ROW_MODE).ch);
    }
    EXPECT_EQ(row.substr(15), "  Ymodem Batch: quarterly-report-of- ");  // last column free
    EXPECT_EQ(below, std::string(52, ' '));  // nothing wrapped onto the row below
    window(1, 1, 80, 25);
}

// The packet reader after an EOT header byte, on virtual time: a lone EOT ends the packet
// after a short quiet time, while the rest of a block right behind it (a block whose header
// byte the line turned into EOT) is read whole, so it cannot pass for the end of the file.
class EotReader : public xfer_env {
  public:
    raw_peer peer;
    test_clock clk;

    void SetUp() override {
        xfer_env::SetUp();
        clock_install(&clk);
        ASSERT_EQ(com_open_device(make_peer_line(peer.fd)), 0);
        xfer_select_protocol('D');
        xfer.check_mode = 1;
        xfer.running = 1;
        xfer.nak_recovery = 0;
    }
    void TearDown() override {
        clock_install(nullptr);
        xfer_env::TearDown();
        if (peer.fd >= 0) close(peer.fd);
    }
    // The bytes are in the receive ring before the reader starts (real time, bounded).
    void put_and_wait(const std::vector<uint8_t>& bytes) {
        peer.put(bytes);
        for (int i = 0; i < 500 && rx_ring.count.load() < bytes.size(); ++i) usleep(2000);
        ASSERT_EQ(rx_ring.count.load(), bytes.size());
    }
};

TEST_F(EotReader, LoneEotEndsSoonBlockBehindItIsReadWhole) {
    // 20 characters at the slower of the port and the connection, at least 40 ms (a USB
    // adapter's 16 ms between hand-overs): never the old 0.9 s at the end of every file.
    struct {
        int32_t port, link;
        int at_least, below;
    } speeds[] = {{115200, 115200, 40, 100}, {115200, 2400, 83, 200}, {1200, 1200, 166, 300}};
    xfer_packet p;
    const int32_t port = com_port.current_speed, link = com_port.link_speed;
    for (auto& sp : speeds) {
        SCOPED_TRACE(std::to_string(sp.port) + " / " + std::to_string(sp.link));
        com_port.current_speed = sp.port;
        com_port.link_speed = sp.link;
        put_and_wait({EOT});
        int64_t t0 = clk.mono_ms();
        xfer_read_packet(p, 133, 1000);
        int64_t waited = clk.mono_ms() - t0;
        EXPECT_EQ(p.count, 1);
        EXPECT_EQ(p.first(), EOT);
        EXPECT_GE(waited, sp.at_least);  // long enough for the rest of a block to show itself
        EXPECT_LT(waited, sp.below);
    }
    com_port.current_speed = port;
    com_port.link_speed = link;

    auto block = make_block(SOH, 7, pattern_bytes(128, 5), true);
    block[0] = EOT;
    put_and_wait(block);
    xfer_read_packet(p, 133, 1000);
    EXPECT_EQ(p.count, 133);
    EXPECT_EQ(p.first(), EOT);
}
// Once every byte a header announced is in, an EOT ends the file at once: no block behind it
// could add to the file. Without that promise (no size, or a size of 0, which lrzsz's sb says
// for a pipe) the reader still waits to see whether a block follows.
TEST_F(EotReader, EotAfterTheAnnouncedSizeEndsAtOnce) {
    struct {
        const char* what;
        int16_t complete;
        bool waits;
    } cases[] = {
        {"the announced size is all in", 1, false},
        {"no size known", 0, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        xfer.size_complete = c.complete;
        put_and_wait({EOT});
        xfer_packet p;
        int64_t t0 = clk.mono_ms();
        xfer_read_packet(p, 133, 1000);
        int64_t waited = clk.mono_ms() - t0;
        xfer.size_complete = 0;
        EXPECT_EQ(p.count, 1);
        EXPECT_EQ(p.first(), EOT);
        if (c.waits)
            EXPECT_GE(waited, 40);
        else
            EXPECT_EQ(waited, 0);
    }
}

// The sender hangs up in the middle of the file: the receive ends as cancelled with the blocks
// that came kept, never as a complete file.
TEST_F(ReceiverScript, CarrierLossInTheMiddleEndsTheReceiveAsCancelled) {
    settings.FC = "FALSE";       // the carrier is watched
    pk.prompt = "Carrier Loss";  // the alarm rings until a key
    pk.answer = ' ';
    auto data = pattern_bytes(128 * 3, 42);
    std::string path = dir + "/got.bin";
    std::thread t = peer.run([&] {
        if (!wait_for('C')) return;
        for (int i = 0; i < 3; ++i) {
            peer.put(make_block(SOH, i + 1, unit(data, i), true));
            if (!wait_for(ACK)) return;
        }
        peer.hang_up();
    });
    receive_file('D', path);
    t.join();
    EXPECT_EQ(xfer.result, 1);
    EXPECT_NE(shown.find("File transfer canceled!"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("File transfer complete."), std::string::npos) << shown;
    EXPECT_EQ(read_file(path), data);  // what came before the drop is on the disk
}
}  // namespace

namespace {
// A receive that fails leaves in the download directory only what came: no file when no data
// block arrived (a host that never sends, or that names a file and then falls silent), the
// blocks that came when the sender cancels half-way.
struct failed_receive_case {
    const char* what;
    char protocol;
    bool batch;   // received into the directory by the name block 0 brings
    int blocks;   // good 128-byte blocks sent before the sender stops
    bool cancel;  // then CAN CAN (else silence)
};

class FailedReceive : public ReceiverScript {};

TEST_F(FailedReceive, LeavesNoEmptyFileAndKeepsWhatCame) {
    const failed_receive_case cases[] = {
        {"Xmodem, a host that never sends", 'D', false, 0, false},
        {"Ymodem, a host that never sends", 'F', false, 0, false},
        {"WXmodem, a host that never sends", 'E', false, 0, false},
        {"Xmodem, cancelled before the first block", 'D', false, 0, true},
        {"Ymodem Batch, a name and then silence", 'G', true, 0, false},
        {"Ymodem Batch, a name and then a cancel", 'G', true, 0, true},
        {"Xmodem, cancelled after two blocks", 'D', false, 2, true},
        {"Ymodem Batch, cancelled after two blocks", 'G', true, 2, true},
    };
    pk.answer = 'n';  // the receiver that keeps timing out stops at its prompt
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dl = dir + "/dl" + std::to_string(&c - cases);
        ASSERT_EQ(mkdir(dl.c_str(), 0755), 0);
        const std::string file = dl + "/GOT.BIN";
        auto data = pattern_bytes(128 * 2, 7);
        std::atomic<bool> done{false};
        std::thread t = peer.run([&] {
            if (c.batch) {
                if (!wait_for('C')) return;
                uint8_t d[YMODEM_BLOCK0_MAX];
                ymodem_block0_data(d, "GOT.BIN", 128 * 2);
                xfer_packet p;
                block0_packet(p, SOH, d, false);
                peer.put(std::vector<uint8_t>(p.b, p.b + p.count));
                if (!wait_for(ACK)) return;
            }
            if (c.blocks || c.cancel) {
                if (!wait_for('C')) return;
                for (int i = 0; i < c.blocks; ++i) {
                    peer.put(make_block(SOH, i + 1, unit(data, size_t(i)), true));
                    if (!wait_for(ACK)) return;
                }
                if (c.cancel) peer.put({CAN, CAN, CAN, CAN, CAN});
            }
            // Whatever the receiver still asks goes unanswered.
            while (!done) next(200);
        });
        receive_file(c.protocol, c.batch ? dl + "/" : file);
        done = true;
        t.join();
        EXPECT_EQ(xfer.result, 1) << shown;
        EXPECT_EQ(shown.find("File transfer complete."), std::string::npos) << shown;
        if (c.blocks) {
            EXPECT_EQ(read_file(file), data);
        } else {
            EXPECT_FALSE(path_taken(file.c_str())) << "an empty file was left behind";
        }
        peer.drain_input(50);
    }
}
}  // namespace

namespace {
// A WXmodem sender that streams its blocks without waiting and goes back to the block a NAK
// names. Blocks listed in `damaged` have a data byte changed on their first sending.
struct wx_stream {
    ReceiverScript& t;
    std::vector<uint8_t> data;
    std::vector<int> damaged;
    int naks = 0;  // every NAK the receiver sent
    bool finished = false;

    std::vector<uint8_t> block(int n) {
        auto b = make_block(SOH, n, unit(data, size_t(n - 1)), true);
        auto hit = std::find(damaged.begin(), damaged.end(), n);
        if (hit != damaged.end()) {
            damaged.erase(hit);
            b[50] ^= 0x5A;
        }
        const char escapes[] = {char(DLE), 0x11, 0x13, char(SYN), 0};
        return escape_encode(b.data(), b.size(), escapes, true);
    }
    // A block goes on once the receiver has taken the one before it off the line, as a line
    // hands them on: a purge after its NAK then cannot take blocks that were still on the way.
    void put(const std::vector<uint8_t>& v) {
        t.peer.put(v);
        for (int i = 0, out = 1; out > 0 && i < 10000; ++i)
            if (ioctl(t.peer.fd, TIOCOUTQ, &out) != 0 || out > 0) usleep(100);
    }
    int acked = 0;     // the last block acknowledged
    int nak_to = 0;    // the block the first NAK since the last go-back names
    int nak_seen = 0;  // the newest block sent when that NAK was read
    // Reads the answers until the receiver has been quiet for ms; each names the first block
    // after the last acknowledged one that has its two low bits.
    void take(int newest, int ms) {
        for (int c; !t.peer.silent_for(t.clk, ms);) {
            if ((c = t.next(200)) != NAK && c != ACK) continue;
            int low = t.next(1000);
            int b = acked + 1;
            while ((b & 3) != low) ++b;
            if (c == ACK && !nak_to) acked = b;
            if (c == NAK) {
                ++naks;
                if (!nak_to) nak_to = b, nak_seen = newest;
            }
        }
    }
    // The line holds two blocks: a NAK is acted on two blocks after it came.
    void run() {
        if (!t.wait_for(START_WX)) return;
        const int blocks = int(data.size() / 128);
        for (int from = 1, round = 0; from <= blocks && round < 10; ++round) {
            for (int n = from; n <= blocks && !(nak_to && n > nak_seen + 2); ++n) {
                put(block(n));
                take(n, 100);
            }
            take(blocks, 1500);
            from = nak_to ? nak_to : blocks + 1;
            nak_to = 0;
        }
        for (int i = 0; i < 5 && !finished; ++i) {
            t.peer.put(EOT);
            finished = t.wait_for(ACK, 3000);
        }
    }
};

// A WXmodem stream with damage around a NAK: each damaged block costs one NAK at the most.
// Blocks in flight behind the NAK that are damaged too are skipped with the rest of that
// stream (a second NAK would send the sender back once more and count an error more); a
// damaged resend names the block asked for and is refused at once, not left to time out.
TEST_F(ReceiverScript, WxmodemDamageAfterANakCostsOneNakAtTheMost) {
    struct {
        const char* what;
        int blocks;
        std::vector<int> damaged;
        int naks;
    } cases[] = {
        {"blocks 3 and 4 of 8: 4 on its way behind the NAK", 8, {3, 4}, 1},
        {"block 3 of 6 and its resend", 6, {3, 3}, 2},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        wx_stream tx{*this, pattern_bytes(size_t(128 * c.blocks), 31), c.damaged};
        std::string path = dir + "/got" + std::to_string(&c - cases) + ".bin";
        std::thread th = peer.run([&] { tx.run(); });
        receive_file('E', path);
        th.join();
        EXPECT_EQ(xfer.result, 0) << shown;
        EXPECT_TRUE(tx.finished);
        EXPECT_EQ(read_file(path), tx.data);
        EXPECT_EQ(tx.naks, c.naks);
        EXPECT_EQ(xfer.errors_total, c.naks);
        EXPECT_EQ(shown.find("Timeout error"), std::string::npos) << shown;
        peer.drain_input(50);
    }
}
}  // namespace
