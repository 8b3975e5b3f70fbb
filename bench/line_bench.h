// What the line benchmarks share: the plain-text stream, the peer read straight from its
// device, the stream taken through the whole receive path (line device, I/O thread, receive
// ring, main loop, emulator, cells on the headless front end), and the check that the screen
// at the end is the one the emulator shows for the same bytes fed to it directly.
#pragma once
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "config/settings.h"
#include "core/startup.h"
#include "platform/events.h"
#include "platform/line.h"
#include "platform/screen.h"
#include "screen/terminal.h"
#include "serial/driver.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Processor time of the foreground thread, which runs everything behind the ring: under
// the machine's other load it moves far less than the wall-clock figures do.
// Times this process's threads went to sleep (voluntary context switches): each ends in a
// wake-up, so they count the hand-overs between the main loop and the line's thread, which
// the machine's load hardly changes.
long sleeps_so_far() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_nvcsw;
}

double thread_cpu_seconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Lines of printable text (shorter than the screen is wide) ending in CR LF, exactly total
// bytes; a fixed seed, so every run shows the same stream. The lines without their CR LF go
// to lines when it is given.
std::string plain_text(std::size_t total, std::vector<std::string>* lines = nullptr) {
    std::string all;
    uint32_t x = 12345;
    all.reserve(total);
    while (all.size() < total) {
        x = x * 1103515245u + 12345u;
        std::size_t len = 20 + (x >> 16) % 57;
        std::string line;
        for (std::size_t i = 0; i < len; ++i) {
            x = x * 1103515245u + 12345u;
            line += char(' ' + (x >> 16) % 95);
        }
        line += "\r\n";
        if (all.size() + line.size() > total)
            line = std::string(total - all.size() - 2, 'x') + "\r\n";
        all += line;
        if (lines) lines->push_back(line.substr(0, line.size() - 2));
    }
    return all;
}

std::string write_stream(const std::string& dir, const char* name, const std::string& s) {
    std::string file = dir + "/" + name;
    FILE* f = std::fopen(file.c_str(), "wb");
    if (!f || std::fwrite(s.data(), 1, s.size(), f) != s.size()) std::exit(1);
    std::fclose(f);
    return file;
}

// The peer: cat of the file, staying after the stream so that its end (a lost line,
// reported on the screen) is no part of what is measured.
std::unique_ptr<line_device> start_peer(const std::string& file) {
    std::string why;
    auto dev = open_exec_device("cat " + file + "; exec sleep 60", why);
    if (!dev) {
        std::fprintf(stderr, "cannot start the peer: %s\n", why.c_str());
        std::exit(1);
    }
    return dev;
}

// The peer alone: its device read until total bytes came (or it ended); the reader's sleeps
// go to *sleeps when asked.
std::size_t device_only(const std::string& file, std::size_t total, double& secs,
                        long* sleeps = nullptr) {
    auto dev = start_peer(file);
    long slept = sleeps_so_far();
    auto t0 = std::chrono::steady_clock::now();
    std::size_t n = 0;
    uint8_t buf[4096];
    while (n < total) {
        pollfd p{dev->fd(), POLLIN, 0};
        poll(&p, 1, 100);
        ssize_t r = dev->read(buf, sizeof buf);
        if (r < 0) break;
        n += std::size_t(r);
    }
    secs = seconds_since(t0);
    if (sleeps) *sleeps = sleeps_so_far() - slept;
    return n;
}

struct loop_run {
    std::size_t bytes = 0;
    double secs = 0, cpu_secs = 0;
    uint32_t xoffs = 0;  // XOFFs the receive ring sent meanwhile
    // Times the main loop found the ring empty and slept: each is a wait on the line's thread
    // (or the peer), which a loop that is the slower of the two should hardly ever do.
    std::size_t waits = 0;
    uint32_t room_waits = 0;  // times the line's thread waited for the loop to make room
    long sleeps = 0;          // the sleeps of both threads (sleeps_so_far)
};

// The whole receive path, until total bytes were shown. Bytes are counted as the main loop
// takes them from the ring for the emulator: the ring's tail moves only there.
loop_run through_main_loop(const std::string& file, std::size_t total) {
    loop_run run;
    auto dev = start_peer(file);
    com_port.current_speed = com_port.current_uart_speed = com_port.link_speed = 115200;
    actions_pending = 0;  // no start-up actions (the phone directory) in a measurement
    uint32_t xoffs = rx_ring.xoffs_sent.load();
    uint32_t room_waits = rx_ring.room_waits.load();
    long sleeps = sleeps_so_far();
    auto t0 = std::chrono::steady_clock::now();
    double cpu0 = thread_cpu_seconds();
    if (com_open_device(std::move(dev)) != 0) {
        std::fprintf(stderr, "cannot open the port on the peer\n");
        std::exit(1);
    }
    auto quiet_since = std::chrono::steady_clock::now();
    while (run.bytes < total) {
        uint16_t before = rx_ring.tail.load();
        bool did = main_tick(1);
        run.bytes += std::size_t((rx_ring.tail.load() - before + RX_RING_SIZE) % RX_RING_SIZE);
        if (did) {
            quiet_since = std::chrono::steady_clock::now();
            continue;
        }
        // The peer has ended and nothing came for a while: whatever is missing is lost.
        if (!carrier_present() && !com_rx_ready() && seconds_since(quiet_since) > 2.0) break;
        ++run.waits;
        events_wait(10);
    }
    run.secs = seconds_since(t0);
    run.cpu_secs = thread_cpu_seconds() - cpu0;
    run.xoffs = rx_ring.xoffs_sent.load() - xoffs;
    run.room_waits = rx_ring.room_waits.load() - room_waits;
    run.sleeps = sleeps_so_far() - sleeps;
    com_close();
    return run;
}

std::vector<uint8_t> terminal_rows() {
    return std::vector<uint8_t>(video_mem, video_mem + SCREEN_COLS * 2 * 24);
}

// The terminal as it starts a measurement: ANSI, the text window on rows 1 to 24.
void fresh_terminal() {
    screen_init();
    term_state = term_state_t();
    settings_flags.vt100 = false;
    term_reset();
    window(1, 1, 80, 24);
}

// The screen the emulator shows for the stream fed to it straight.
std::vector<uint8_t> reference_screen(const std::string& s) {
    fresh_terminal();
    term_write(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    std::vector<uint8_t> rows = terminal_rows();
    fresh_terminal();
    return rows;
}

// Whether the screen shows what it should; the first cell that does not is told.
bool screen_is(const std::vector<uint8_t>& want, const char* name) {
    std::vector<uint8_t> got = terminal_rows();
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (got[i] == want[i]) continue;
        std::fprintf(stderr, "%s: row %zu column %zu shows %02x, should %02x\n", name, i / 160 + 1,
                     i % 160 / 2 + 1, got[i], want[i]);
        return false;
    }
    return true;
}

}  // namespace
