// A line that corrupts, drops and inserts bytes (seeded), for transfers that must end either
// with the file whole or with a reported failure.
#pragma once
#include <sys/socket.h>

#include <atomic>
#include <random>
#include <thread>

#include "xfer_fixture.h"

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

// The seeds a noisy-line test runs: first..first+count-1, or what VX_NOISE_SEEDS="first:count"
// asks for (a long soak: VX_NOISE_SEEDS=100:300).
struct seed_range {
    unsigned first, last;
};
inline seed_range noise_seeds(unsigned first, unsigned count) {
    if (const char* e = std::getenv("VX_NOISE_SEEDS")) {
        unsigned f = 0, c = 0;
        if (std::sscanf(e, "%u:%u", &f, &c) == 2 && c > 0) first = f, count = c;
    }
    return {first, first + count - 1};
}

// Our line through a noisy relay to a peer program: true when both ends are up.
inline bool open_noisy_line(const std::string& peer_cmd, unsigned seed, int& our_fd,
                            std::unique_ptr<noisy_relay>& relay) {
    if (com_open_device(make_peer_line(our_fd)) != 0) return false;
    std::string why;
    auto far = open_exec_device(peer_cmd, why);
    if (!far) {
        ADD_FAILURE() << why;
        return false;
    }
    relay = std::make_unique<noisy_relay>(our_fd, std::move(far), seed);
    return true;
}

// A test whose line runs through the noisy relay to a peer program; pk answers our side's
// continue prompt when a test installs it.
struct noisy_env : xfer_env {
    prompt_keys pk;
    int our_fd = -1;
    std::unique_ptr<noisy_relay> relay;

    void start(const std::string& peer_cmd, unsigned seed) {
        pk.answers_given = 0;  // each seed's transfer has its own patience
        ASSERT_TRUE(open_noisy_line(peer_cmd, seed, our_fd, relay));
    }
    // Waits (bounded) for the peer to end, closes the line; the bytes the relay damaged.
    int stop() {
        for (int i = 0; i < 500 && !relay->far_gone(); ++i) usleep(10000);
        int damaged = relay->damaged;
        com_close();
        relay.reset();
        close(our_fd);
        return damaged;
    }
};
