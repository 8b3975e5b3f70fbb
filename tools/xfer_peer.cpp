// A transfer peer for tests and benchmarks: runs this program's own sender or receiver with
// standard input and output as the line (as under EXEC:, on a pseudo-terminal).
//   xfer_peer send LETTER FILE [CLOCK_FACTOR] [OPTION...]
//   xfer_peer recv LETTER NAME [CLOCK_FACTOR] [checksum] [OPTION...]
// LETTER is the protocol letter (D Xmodem, F Ymodem, E WXmodem, A Telink, B 1k Telink,
// G Ymodem Batch, I SEAlink, K MegaLink); for the batch protocols NAME is a folder prefix.
// CLOCK_FACTOR > 1 runs every wait faster than real time (for tests that must not sit through
// ten-second timeouts).
// Nobody sits at this end, so every question has its answer from the options:
//   overwrite=y|n   a received file's name is taken (default n: the old file stays)
//   continue=y|n    the error limit's "Continue? y/n" (default n: a hopeless transfer ends)
// and every "Strike any key" or "Press any key" (a disk error, a lost carrier) gets a space.
// Windows open without the window whistle (nobody listens).

// glibc's fcntl.h has a struct named like the program's file handle type.
#define file_handle linux_file_handle
#include <fcntl.h>
#undef file_handle
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>

#include "config/settings.h"
#include "platform/clock.h"
#include "platform/frontend.h"
#include "platform/line.h"
#include "platform/screen.h"
#include "screen/popup.h"
#include "screen/sound.h"
#include "serial/driver.h"
#include "xfer/frontend.h"
#include "xfer/sendlist.h"
#include "xfer/xfer.h"

namespace {
class stdio_line : public line_device {
  public:
    // cps: the line's characters a second (a clock run faster than real time speeds it up too).
    explicit stdio_line(double cps) : cps_(cps) {
        fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
        fcntl(1, F_SETFL, fcntl(1, F_GETFL) | O_NONBLOCK);
    }
    int fd() const override { return 0; }
    ssize_t read(uint8_t* buf, size_t n) override {
        ssize_t r = ::read(0, buf, n);
        if (r > 0) return r;
        if (r < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
        gone_ = true;
        return -1;
    }
    ssize_t write(const uint8_t* buf, size_t n) override {
        ssize_t r = ::write(1, buf, n);
        if (r < 0) return (errno == EAGAIN || errno == EINTR) ? 0 : -1;
        out_queued();
        backlog_ += double(r);
        auto free_at = drained_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                      std::chrono::duration<double>(backlog_ / cps_));
        wire_free_at_.store(free_at.time_since_epoch().count());
        return r;
    }
    // When the last byte written is on the wire, as the line's speed counts it.
    std::chrono::steady_clock::time_point wire_free_at() const {
        return std::chrono::steady_clock::time_point(
            std::chrono::steady_clock::duration(wire_free_at_.load()));
    }
    // A pseudo-terminal takes some 18 KB at once and never says how much of it waits
    // (TIOCOUTQ is 0 on it), where a serial port's driver tells what is not yet on the wire.
    // This end counts it at the line's speed instead, so that the serial driver keeps what
    // runs ahead of the line as short here as on a port: 18 KB ahead of a 115200 bit/s line
    // would be 1.6 s of stale blocks in front of every resend.
    int out_queued() override {
        auto now = std::chrono::steady_clock::now();
        double gone = std::chrono::duration<double>(now - drained_).count() * cps_;
        drained_ = now;
        backlog_ = backlog_ > gone ? backlog_ - gone : 0;
        return int(backlog_);
    }
    bool dcd() override { return !gone_; }
    void set_dtr_rts(bool, bool) override {}
    std::string describe() const override { return "STDIO"; }

  private:
    double cps_;
    bool gone_ = false;
    double backlog_ = 0;
    std::chrono::steady_clock::time_point drained_ = std::chrono::steady_clock::now();
    std::atomic<std::chrono::steady_clock::rep> wire_free_at_{0};  // read by the main thread
};

// Nobody sits at this end: each prompt gets the answer the options gave it.
class unattended_keys : public headless_frontend {
  public:
    char overwrite = 'n', go_on = 'n';
    bool key_waiting() override { return answer() != 0; }
    bool read_key(key_string& out) override {
        char a = answer();
        if (!a) return false;
        last_ = 0;  // one key for one prompt; the next look decides again
        out = make_key(uint8_t(a));
        return true;
    }

  private:
    static bool visible(const char* t) {
        std::string s;
        for (int r = 1; r <= 25; ++r)
            for (int c = 1; c <= 80; ++c) s += char(cell_read(c, r).ch);
        return s.find(t) != std::string::npos;
    }
    // The engine asks for keys between every two bytes it waits for; reading the whole
    // screen each time would cost more than the transfer. A prompt is answered within 20 ms.
    char answer() {
        auto now = std::chrono::steady_clock::now();
        if (now - looked_ < std::chrono::milliseconds(20)) return last_;
        looked_ = now;
        last_ = 0;
        if (visible("Continue? y/n"))
            last_ = go_on;
        else if (visible("already exists."))
            last_ = overwrite;
        else if (visible("Strike any key") || visible("Press any key") || visible("Carrier Loss"))
            last_ = ' ';
        return last_;
    }
    std::chrono::steady_clock::time_point looked_{};
    char last_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    std::string mode = argv[1];
    char letter = argv[2][0];
    std::signal(SIGPIPE, SIG_IGN);  // a far end gone is seen as a lost line, not a crash
    int factor = argc > 4 ? std::atoi(argv[4]) : 1;
    std::unique_ptr<scaled_clock> clk;
    if (factor > 1) {
        clk = std::make_unique<scaled_clock>(factor);
        clock_install(clk.get());
    }
    unattended_keys keys;
    bool checksum = false;
    for (int i = 5; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "checksum")
            checksum = true;
        else if (a.rfind("overwrite=", 0) == 0 && a.size() > 10)
            keys.overwrite = a[10];
        else if (a.rfind("continue=", 0) == 0 && a.size() > 9)
            keys.go_on = a[9];
        else
            return 2;
    }
    frontend_install(&keys);
    // No speaker at this end: a window opens without the whistle's pauses (setting 32, "Stop
    // window whistle?"), which nobody would hear and which every run's time would carry.
    settings.WN = "TRUE";
    screen_init();
    popup_reset();
    com_port.current_speed = com_port.current_uart_speed = com_port.link_speed = 115200;
    // 115200 bit/s, 10 bits a character.
    auto line = std::make_unique<stdio_line>(11520.0 * (factor > 1 ? factor : 1));
    const stdio_line* wire = line.get();
    if (com_open_device(std::move(line)) != 0) return 2;
    xfer_select_protocol(letter);
    if (mode == "extsend" || mode == "extrecv") {
        // An external protocol through the front end's relay (letter C, H, J or L).
        quiet_mode = 1;
        popup_open(14, 1, 67, 14, mode == "extrecv" ? "Receive" : "Transmit");
        xfer.result = int16_t(xfer_external(letter, mode == "extrecv", argv[3]) ? 1 : 0);
    } else if (mode == "send") {
        send_list_append(argv[3]);
        popup_open(14, 4, 67, 17, "Transmit");
        xfer_send_batch();
    } else {
        force_checksum = checksum;
        popup_open(14, 1, 67, 14, "Receive");
        xfer_receive(argv[3]);
    }
    if (const char* dump = std::getenv("XFER_PEER_SCREEN")) {
        // The peer's own window, for a test that wants to see why it stopped.
        if (FILE* f = std::fopen(dump, "w")) {
            for (int r = 1; r <= 25; ++r) {
                for (int c = 1; c <= 80; ++c) std::fputc(cell_read(c, r).ch, f);
                std::fputc('\n', f);
            }
            std::fprintf(f, "result %d\n", int(xfer.result));  // what this end reported
            std::fclose(f);
        }
    }
    // The last answer is on its way before the program ends, as a port's driver would send
    // it after a close: what the pseudo-terminal holds is still read by the far side after
    // this end has gone. (A fixed wait here cost every run a fifth of a second.)
    com_drain_tx();
    std::this_thread::sleep_until(wire->wire_free_at());
    com_close();
    clock_install(nullptr);
    frontend_install(nullptr);
    return xfer.result;
}
