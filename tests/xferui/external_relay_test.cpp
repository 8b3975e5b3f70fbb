// An external Zmodem send through the relay to lrzsz's rz over a line that damages one
// block: the file arrives whole, and the one resend request rz makes is the one the sender
// acts on (a sender that misses it is asked again only after rz's ten-second timeout).
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/settings.h"
#include "platform/frontend.h"
#include "platform/line.h"
#include "platform/piped_child.h"
#include "platform/screen.h"
#include "screen/popup.h"
#include "serial/driver.h"
#include "xfer/frontend.h"
#include "xfer/xfer.h"

namespace {

// Between our line (the far end of a socket pair) and rz's terminal: changes the byte at
// damage_at of what we send, and counts rz's position requests (ZRPOS hex headers).
class damaging_relay {
  public:
    damaging_relay(int ours, std::unique_ptr<line_device> far, long damage_at)
        : ours_(ours), far_(std::move(far)), damage_at_(damage_at) {
        thread_ = std::thread([this] { run(); });
    }
    ~damaging_relay() {
        stop_ = true;
        thread_.join();
    }
    std::atomic<int> resend_requests{0};

  private:
    void run() {
        static const std::string ZRPOS = "*\x18" "B09";
        uint8_t buf[4096];
        std::vector<uint8_t> to_far, to_ours;
        std::string tail;
        long sent = 0;
        bool far_gone = false;
        while (!stop_) {
            pollfd p[2] = {{ours_, POLLIN, 0}, {far_->fd(), POLLIN, 0}};
            poll(p, far_gone ? 1 : 2, 5);
            ssize_t n = ::recv(ours_, buf, sizeof buf, MSG_DONTWAIT);
            for (ssize_t i = 0; i < n; ++i, ++sent)
                to_far.push_back(sent == damage_at_ ? uint8_t(buf[i] ^ 0x5a) : buf[i]);
            if (!far_gone) {
                n = far_->read(buf, sizeof buf);
                if (n < 0) far_gone = true;
                for (ssize_t i = 0; i < n; ++i) {
                    to_ours.push_back(buf[i]);
                    tail += char(buf[i]);
                    if (tail.size() >= ZRPOS.size() &&
                        tail.compare(tail.size() - ZRPOS.size(), ZRPOS.size(), ZRPOS) == 0)
                        ++resend_requests;
                    if (tail.size() > 64) tail.erase(0, tail.size() - ZRPOS.size());
                }
            }
            if (!to_far.empty() && !far_gone) {
                ssize_t w = far_->write(to_far.data(), to_far.size());
                if (w > 0) to_far.erase(to_far.begin(), to_far.begin() + w);
                if (w < 0) to_far.clear();
            }
            if (!to_ours.empty()) {
                ssize_t w = ::send(ours_, to_ours.data(), to_ours.size(), MSG_DONTWAIT);
                if (w > 0) to_ours.erase(to_ours.begin(), to_ours.begin() + w);
            }
            // rz has ended and everything it said is with us: the line goes down.
            if (far_gone && to_ours.empty()) {
                shutdown(ours_, SHUT_RDWR);
                break;
            }
        }
    }
    int ours_;
    std::unique_ptr<line_device> far_;
    long damage_at_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::vector<uint8_t> file_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

TEST(ExternalZmodemRelay, OneDamagedBlockIsResentAtTheFirstRequest) {
    if (find_on_path("sz").empty() || find_on_path("rz").empty()) GTEST_SKIP() << "no lrzsz";
    char t[] = "/tmp/vxextrelayXXXXXX";
    ASSERT_NE(mkdtemp(t), nullptr);
    std::string dir = t, src = dir + "/src", dst = dir + "/dst";
    ASSERT_EQ(system(("mkdir -p " + src + " " + dst).c_str()), 0);
    std::vector<uint8_t> data(96 * 1024);
    uint32_t x = 5;
    for (auto& c : data) c = uint8_t((x = x * 1103515245u + 12345) >> 16);
    {
        std::ofstream f(src + "/f.bin", std::ios::binary);
        f.write(reinterpret_cast<const char*>(data.data()), long(data.size()));
    }
    char old[4096];
    ASSERT_EQ(getcwd(old, sizeof old), old);
    ASSERT_EQ(chdir(src.c_str()), 0);

    headless_frontend keys;
    frontend_install(&keys);
    screen_init();
    popup_reset();
    program_dir = "";
    com_port.current_speed = com_port.current_uart_speed = com_port.link_speed = 115200;
    int our_fd = -1;
    ASSERT_EQ(com_open_device(make_peer_line(our_fd)), 0);
    std::string why;
    auto far = open_exec_device("cd " + dst + " && exec rz 2>/dev/null", why);
    ASSERT_TRUE(far) << why;
    int result;
    int requests;
    {
        // Well inside the file and past its first blocks: the sender is streaming then.
        damaging_relay relay(our_fd, std::move(far), 40000);
        popup_open(14, 1, 67, 14, "Transmit");
        result = xfer_external('H', false, "f.bin");
        // rz ends after the sender's closing "OO"; the relay then hangs up.
        for (int i = 0; i < 1000 && !com_line_down(); ++i) usleep(10000);
        requests = relay.resend_requests;
    }
    com_close();
    close(our_fd);
    frontend_install(nullptr);
    ASSERT_EQ(chdir(old), 0);

    EXPECT_EQ(result, 0);
    EXPECT_TRUE(file_bytes(dst + "/f.bin") == data) << "the file did not arrive whole";
    // rz asks for the file's start once (its answer to the file header) and for the damaged
    // block once; a third request is a repeat the sender made it wait for.
    EXPECT_EQ(requests, 2) << "rz had to ask again: the sender missed its resend request";
    EXPECT_EQ(system(("rm -rf " + dir).c_str()), 0);
}

}  // namespace
