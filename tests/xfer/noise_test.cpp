// Transfers over a line that corrupts, drops and inserts bytes (seeded): every transfer ends
// either with the file whole or with a reported failure, never with success over damage.
#include <sys/socket.h>

#include <atomic>
#include <random>
#include <thread>

#include "xfer_fixture.h"

namespace {
constexpr int FACTOR = 5;

// Sits between our line (the far end of the socket pair) and the peer program's terminal and
// damages the bytes that pass, in both directions.
class noisy_relay {
  public:
    noisy_relay(int ours, std::unique_ptr<line_device> far, unsigned seed)
        : ours_(ours), far_(std::move(far)), rng_(seed) {
        thread_ = std::thread([this] { run(); });
    }
    ~noisy_relay() {
        stop_ = true;
        thread_.join();
    }
    bool far_gone() const { return far_gone_; }
    int damaged = 0;

  private:
    void damage(const uint8_t* in, ssize_t n, std::vector<uint8_t>& out) {
        std::uniform_int_distribution<int> d(0, 99999);
        for (ssize_t i = 0; i < n; ++i) {
            int r = d(rng_);
            if (r < 30) {  // corrupt one bit
                out.push_back(uint8_t(in[i] ^ (1 << (r % 8))));
                ++damaged;
            } else if (r < 50) {  // drop
                ++damaged;
            } else if (r < 70) {  // insert a stray byte before it
                out.push_back(uint8_t(d(rng_)));
                out.push_back(in[i]);
                ++damaged;
            } else {
                out.push_back(in[i]);
            }
        }
    }
    void run() {
        uint8_t buf[4096];
        std::vector<uint8_t> to_far, to_ours;
        while (!stop_) {
            pollfd p[2] = {{ours_, POLLIN, 0}, {far_->fd(), POLLIN, 0}};
            poll(p, 2, 5);
            ssize_t n = ::recv(ours_, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) damage(buf, n, to_far);
            n = far_->read(buf, sizeof buf);
            if (n > 0) damage(buf, n, to_ours);
            if (n < 0) far_gone_ = true;
            if (!to_far.empty()) {
                ssize_t w = far_->write(to_far.data(), to_far.size());
                if (w > 0) to_far.erase(to_far.begin(), to_far.begin() + w);
                if (w < 0) to_far.clear();
            }
            if (!to_ours.empty()) {
                ssize_t w = ::send(ours_, to_ours.data(), to_ours.size(), MSG_DONTWAIT);
                if (w > 0) to_ours.erase(to_ours.begin(), to_ours.begin() + w);
            }
        }
    }
    int ours_;
    std::unique_ptr<line_device> far_;
    std::mt19937 rng_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> far_gone_{false};
    std::thread thread_;
};

struct NoisyLine : xfer_env, ::testing::WithParamInterface<char> {
    fast_clock clk{FACTOR};
    prompt_keys pk;  // our side answers the continue prompt with yes
    int our_fd = -1;
    std::unique_ptr<noisy_relay> relay;

    void start(const std::string& peer_cmd, unsigned seed) {
        ASSERT_EQ(com_open_device(make_peer_line(our_fd)), 0);
        std::string why;
        auto far = open_exec_device(peer_cmd, why);
        ASSERT_TRUE(far) << why;
        relay = std::make_unique<noisy_relay>(our_fd, std::move(far), seed);
    }
    void stop() {
        for (int i = 0; i < 500 && !relay->far_gone(); ++i) usleep(10000);
        com_close();
        relay.reset();
        close(our_fd);
    }
};

TEST_P(NoisyLine, ReceiveEndsWholeOrReportedFailed) {
    char proto = GetParam();
    size_t block = proto == 'F' ? 1024 : 128;
    clock_scope cs(&clk);
    frontend_install(&pk);
    pk.answer = 'y';
    auto data = pattern_bytes(30000, 31);
    write_file(dir + "/sent.bin", data);
    int whole = 0;
    for (unsigned seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::string got = dir + "/got" + std::to_string(seed) + ".bin";
        start("cd " + dir + " && exec " + peer_program() + " send " + std::string(1, proto) +
                  " sent.bin " + std::to_string(FACTOR),
              seed);
        receive_file(proto, got);
        int damaged = relay->damaged;
        stop();
        EXPECT_GT(damaged, 0);
        if (xfer.result == 0) {
            EXPECT_TRUE(same_up_to_sub(data, read_file(got), block)) << damaged << " damaged";
            ++whole;
        } else {
            EXPECT_NE(shown.find("File transfer canceled!"), std::string::npos) << shown;
        }
    }
    EXPECT_GE(whole, 1);  // the noise is light enough for the protocol to win sometimes
}

TEST_P(NoisyLine, SendEndsWholeOrReportedFailed) {
    char proto = GetParam();
    size_t block = proto == 'F' ? 1024 : 128;
    clock_scope cs(&clk);
    frontend_install(&pk);
    pk.answer = 'y';
    auto data = pattern_bytes(30000, 32);
    write_file(dir + "/sent.bin", data);
    int whole = 0;
    for (unsigned seed = 11; seed <= 13; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::string name = "back" + std::to_string(seed) + ".bin";
        std::string dump = dir + "/peer" + std::to_string(seed) + ".txt";
        setenv("XFER_PEER_SCREEN", dump.c_str(), 1);
        start("cd " + dir + " && exec " + peer_program() + " recv " + std::string(1, proto) + " " +
                  name + " " + std::to_string(FACTOR),
              seed);
        send_files_from(proto, dir, "sent.bin");
        stop();
        auto screen = read_file(dump);
        bool peer_done =
            std::string(screen.begin(), screen.end()).find("File transfer complete.") !=
            std::string::npos;
        if (peer_done) {
            EXPECT_TRUE(same_up_to_sub(data, read_file(dir + "/" + name), block));
            ++whole;
        }
        if (xfer.result != 0) {
            EXPECT_NE(shown.find("File transfer canceled!"), std::string::npos) << shown;
        }
    }
    EXPECT_GE(whole, 1);
}

INSTANTIATE_TEST_SUITE_P(Protocols, NoisyLine, ::testing::Values('D', 'F'), [](const auto& info) {
    return std::string(info.param == 'D' ? "Xmodem" : "Ymodem");
});
}  // namespace
