// Transfer efficiency of every built-in protocol on a paced line, beside lrzsz on the same
// line in the same run.
//
// The line: 115200 bit/s, 10 bits a character (11520 characters a second), a 16-character
// "FIFO" ahead of the wire at each end, and a one-way delay of 0, 20 and 100 ms. Each run is
// two programs on pseudo-terminals (this program's sender or receiver is the xfer_peer tool,
// lrzsz's are sx/rx, sb/rb, sz/rz) with a relay thread of its own between them, so the runs
// go in parallel.
//
// Two measures of each run. The exchange: from the first byte put on the line (either way) to
// the arrival of the last byte of the exchange, file bytes against 11520 characters a second.
// The wall time: from the start of both programs to the end of both, as a user's stopwatch
// sees it, so a receiver's wait before its first request or a sender's wait after its last
// answer count too. The line is open from the start; bytes a program sends after the other
// one has ended are not part of the exchange. The received file is compared with the one sent
// (size and bytes; receivers that get no size may keep SUB fill up to one block); a run that
// differs, or does not end, prints FAILED. Ratios are against the best lrzsz pair at the same
// delay. The relay notes when it woke late for the line (a busy machine): such figures are
// marked, not trusted.
//
// Recovery: every run again at 0 ms on a line that changes one byte in every 16411 from the
// sender (one damaged block each), and the wall time each damaged block cost.
//
// The 128-byte stop-and-wait runs at 100 ms (Xmodem-CRC, Telink) send a quarter of the file
// (marked *): whole, each would take seven minutes, and their figure hardly depends on it.
//
//   xfer_bench [KiB] [-j JOBS]   (default 256 KiB, a third as many runs at once as there are
//   cores: each run's relay thread needs a core of its own to keep the line's pace)
// XFER_BENCH_NOISE=N damages every N-th byte on the noisy line instead of every 16411th.
// XFER_BENCH_DETAIL=1 prints every run as it ends (and the peers' windows of a failed one);
// XFER_BENCH_ONLY=text runs only the runs whose "variant pair delay" contains the text;
// XFER_BENCH_TRACE=text prints the line of those runs in bursts, with its pauses and each
// side's turnaround (from the last byte the relay gave it to its answer on the line).
#include <poll.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/line.h"

namespace {
constexpr double LINE_CPS = 11520.0;
constexpr double CHAR_US = 1e6 / LINE_CPS;
constexpr int FIFO = 16;
// Like a 16550's: the sending FIFO is refilled when it runs down to TX_LOW characters, the
// receiving one hands on its bytes RX_TRIGGER at a time, or as soon as the line pauses.
// (Waking for every character would cost more than the programs measured.)
constexpr int TX_LOW = 4;
constexpr size_t RX_TRIGGER = 14;
constexpr int DELAYS[] = {0, 20, 100};
constexpr int64_t SURVIVOR_US = 3000000;  // the other end's grace after one has ended
constexpr uint8_t SUB = 0x1a;

int64_t now_us() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// One direction of the line.
struct lane {
    struct byte_in_flight {
        int64_t arrival;
        uint8_t b;
        bool counted;  // put on the line before either program had ended
    };
    std::deque<byte_in_flight> flight;
    double last_departure = 0;  // end of the last character's transmission
    // The relay slept on a timer, not on the program's output, with characters still queued:
    // what it reads on waking was there in time, and the line goes on without a gap even
    // when the relay itself woke late.
    bool refill_timer = false;
    std::vector<uint8_t> out;  // arrived, not yet taken by the far end
    int queued(int64_t t) const {
        double backlog = last_departure - double(t);
        return backlog > 0 ? int(std::ceil(backlog / CHAR_US)) : 0;
    }
};

struct exchange {
    int64_t first = 0, last = 0;  // start of the first byte, arrival of the last one
    int64_t both_gone = 0;        // when the second program ended (0: it was given up on)
    bool ended = false;           // at least one program ended by itself
    bool timed_out = false;
    int64_t late_us = 0;  // how long the relay woke after the line needed it, in all
    int damaged = 0;      // bytes the noisy line changed
    int first_out = -1;   // which program ended first (0 the sender, 1 the receiver)
    int64_t first_out_at = 0;
    int64_t bytes[2] = {0, 0};  // what each program put on the line
};

// A noisy line: every NOISE_SPACING-th byte from the sender to the receiver is changed, so
// each change damages one block (blocks are shorter than the spacing).
// XFER_BENCH_NOISE=N damages every N-th byte instead (errors further apart than a window).
int64_t NOISE_SPACING = 16411;

// Moves bytes between the two programs at the line's pace until both have ended (or one has
// and the other had its grace), or the time limit passes.
// XFER_BENCH_TRACE=text: what went over the line in the runs whose name contains the text, in
// bursts (a pause of 5 ms starts a new one).
struct burst_trace {
    bool on = false;
    int64_t t0 = 0, begin[2] = {0, 0}, last[2] = {0, 0};
    std::string text[2];
    int count[2] = {0, 0};
    std::vector<std::pair<int64_t, std::string>> log;
    void see(int dir, int64_t t, uint8_t c) {
        if (!on) return;
        if (!t0) t0 = t;
        if (count[dir] && t - last[dir] > 5000) flush(dir);
        if (!count[dir]) begin[dir] = t;
        if (count[dir] < 8) {
            char h[4];
            std::snprintf(h, sizeof h, " %02x", c);
            text[dir] += h;
        }
        ++count[dir];
        last[dir] = t;
    }
    void flush(int dir) {
        if (!count[dir]) return;
        char head[64];
        std::snprintf(head, sizeof head, "%8.1f ms %s %5d:", double(begin[dir] - t0) / 1000,
                      dir ? "<-" : "->", count[dir]);
        std::string line = head + text[dir];
        if (count[dir] > 8) line += " ... until " + std::to_string((last[dir] - t0) / 1000) + " ms";
        log.emplace_back(begin[dir], line + "\n");
        count[dir] = 0;
        text[dir].clear();
    }
    // Pauses of the line while a program had nothing to say: short ones (under 5 ms) summed.
    double short_idle[2] = {0, 0};
    int short_pauses[2] = {0, 0};
    void idle(int dir, double us) {
        if (us < 5000) {
            short_idle[dir] += us;
            ++short_pauses[dir];
        }
    }
    // Each program's turnaround: from the arrival of the last byte it was given to the first
    // byte it puts on an idle line after it (its own time and the relay's wake-ups in it).
    double answer_us[2] = {0, 0};
    int answers[2] = {0, 0};
    void answered(int dir, double us) {
        if (us < 0 || us > 5000) return;
        answer_us[dir] += us;
        ++answers[dir];
    }
    void print() {
        flush(0);
        flush(1);
        if (!on) return;
        for (int d = 0; d < 2; ++d)
            std::fprintf(stderr,
                         "  %s: %d pauses under 5 ms, %.1f ms in all; %d answers within 5 ms of "
                         "a delivery, %.3f ms each\n",
                         d ? "<-" : "->", short_pauses[d], short_idle[d] / 1000, answers[d],
                         answers[d] ? answer_us[d] / answers[d] / 1000 : 0.0);
        std::sort(log.begin(), log.end());
        for (auto& [t, l] : log) std::fputs(l.c_str(), stderr);
    }
};

exchange relay(line_device* a, line_device* b, int delay_ms, int64_t limit_us, bool traced,
               bool noisy) {
    int64_t sent_bytes = 0;
    burst_trace trace;
    trace.on = traced;
    prctl(PR_SET_TIMERSLACK, 1000UL);  // wake-ups to the microsecond, not the default 50
    line_device* dev[2] = {a, b};
    bool gone[2] = {false, false};
    lane lanes[2];                  // lanes[i] carries what dev[i] says to dev[1 - i]
    int64_t delivered[2] = {0, 0};  // when dev[i] was last given a byte
    const int64_t delay_us = int64_t(delay_ms) * 1000;
    const int64_t t0 = now_us();
    int64_t first_gone = 0;
    exchange ex;
    uint8_t buf[FIFO];
    for (;;) {
        int64_t t = now_us();
        for (int i = 0; i < 2; ++i) {
            lane& l = lanes[i];
            int room = FIFO - l.queued(t);
            if (!gone[i] && room > 0) {
                ssize_t n = dev[i]->read(buf, size_t(room));
                if (n < 0) {
                    if (trace.on)
                        trace.log.emplace_back(t, "   " + std::to_string((t - trace.t0) / 1000) +
                                                      " ms: the " + (i ? "receiver" : "sender") +
                                                      " has ended\n");
                    gone[i] = true;
                    if (!first_gone) {
                        first_gone = t;
                        ex.first_out = i;
                        ex.first_out_at = t - t0;
                    }
                }
                double from = l.refill_timer ? std::min(double(t), l.last_departure) : double(t);
                if (n > 0 && trace.on && l.last_departure > 0 && from > l.last_departure) {
                    trace.idle(i, from - l.last_departure);
                    if (double(delivered[i]) > l.last_departure)
                        trace.answered(i, from - double(delivered[i]));
                }
                if (n > 0) ex.bytes[i] += n;
                for (ssize_t k = 0; k < n; ++k) {
                    if (noisy && i == 0 && ++sent_bytes % NOISE_SPACING == 0) {
                        buf[k] ^= 0x5A;
                        ++ex.damaged;
                    }
                    double dep = std::max(l.last_departure, from) + CHAR_US;
                    l.last_departure = dep;
                    if (!ex.first) ex.first = int64_t(dep - CHAR_US);
                    trace.see(i, int64_t(dep - CHAR_US), buf[k]);
                    l.flight.push_back({int64_t(dep) + delay_us, buf[k], first_gone == 0});
                }
            }
            while (!l.flight.empty() && l.flight.front().arrival <= t) {
                if (l.flight.front().counted) ex.last = std::max(ex.last, l.flight.front().arrival);
                if (!gone[1 - i]) l.out.push_back(l.flight.front().b);
                l.flight.pop_front();
            }
            if (!l.out.empty() && !gone[1 - i]) {
                ssize_t w = dev[1 - i]->write(l.out.data(), l.out.size());
                if (w > 0) {
                    l.out.erase(l.out.begin(), l.out.begin() + w);
                    delivered[1 - i] = now_us();
                }
                if (w < 0) l.out.clear();
            }
        }
        if (gone[0] && gone[1]) {
            ex.both_gone = t;
            break;
        }
        if (first_gone) ex.ended = true;
        if (first_gone && t - first_gone > SURVIVOR_US) break;
        if (t - t0 > limit_us) {
            ex.timed_out = true;
            break;
        }
        // Sleep until the far end's FIFO has bytes to hand on (RX_TRIGGER of them, or the
        // last ones of a burst), the sending FIFO runs low, or a program speaks.
        int64_t wake = t + 100000;
        pollfd fds[2];
        int nfds = 0;
        for (int i = 0; i < 2; ++i) {
            lane& l = lanes[i];
            if (!l.flight.empty()) {
                // The first run of back-to-back characters, at most RX_TRIGGER of them.
                size_t k = 0, lim = std::min(l.flight.size(), RX_TRIGGER);
                while (k + 1 < lim &&
                       double(l.flight[k + 1].arrival - l.flight[k].arrival) < 1.5 * CHAR_US)
                    ++k;
                wake = std::min(wake, l.flight[k].arrival);
            }
            short ev = 0;
            if (!gone[i]) {
                l.refill_timer = l.queued(t) > TX_LOW;
                if (l.refill_timer)
                    wake = std::min(wake, int64_t(l.last_departure - TX_LOW * CHAR_US));
                else
                    ev |= POLLIN;
            }
            if (!l.out.empty() && !gone[1 - i]) {
                wake = std::min(wake, t + 1000);  // the far end's pty was full: retry soon
            }
            if (ev) fds[nfds++] = {dev[i]->fd(), ev, 0};
        }
        int64_t wait = std::max<int64_t>(wake - t, 0);
        timespec ts{time_t(wait / 1000000), long(wait % 1000000) * 1000};
        // A wake-up for the line that comes late (the machine was busy) is time the line lost.
        bool line_due = wake < t + 100000;
        if (ppoll(fds, nfds_t(nfds), &ts, nullptr) == 0 && line_due) {
            int64_t late = now_us() - wake;
            if (late > 1000) ex.late_us += late;
        }
    }
    trace.print();
    return ex;
}

std::mutex launch_mutex;  // one fork at a time: each pty is close-on-exec before the next

std::unique_ptr<line_device> launch(const std::string& cmd, std::string& why) {
    std::lock_guard<std::mutex> g(launch_mutex);
    return open_exec_device(cmd, why);
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The file sent, the file received: identical, or (pad > 0) followed by less than a block of
// SUB fill.
bool same_file(const std::vector<uint8_t>& sent, const std::vector<uint8_t>& got, size_t pad) {
    if (got.size() < sent.size() || !std::equal(sent.begin(), sent.end(), got.begin()))
        return false;
    size_t extra = got.size() - sent.size();
    if (extra == 0) return true;
    return extra < pad && std::all_of(got.begin() + long(sent.size()), got.end(),
                                      [](uint8_t c) { return c == SUB; });
}

struct row {
    const char* variant;
    const char* pair;
    std::string send_cmd, recv_cmd;  // run in the source and target folder
    size_t pad;                      // 0: the receiver knows the size
    bool stop_and_wait_128;          // 128-byte blocks, one at a time
};

struct run {
    const row* r;
    int delay;
    size_t bytes;  // file size of this run
    std::string src, dst;
    bool noisy = false;
    double efficiency = -1;  // -1: FAILED
    bool skipped = false;    // left out by XFER_BENCH_ONLY
    double seconds = 0;
    double wall = 0;         // from the start of both programs to the end of both
    double wall_eff = -1;    // the efficiency over that time
    bool given_up = false;   // one program did not end by itself (stopped after the grace)
    bool lost_pace = false;  // the relay woke late for more than 1 % of the run
    int damaged = 0;
    std::string why;
    std::string name() const {
        return std::string(r->variant) + " " + r->pair + " " + std::to_string(delay) +
               (noisy ? " noisy" : "");
    }
};

std::string dump_screen(const std::string& path) {
    auto b = read_file(path);
    std::string s, out;
    for (uint8_t c : b) s += char(c >= 32 && c < 127 ? c : c == '\n' ? '\n' : ' ');
    // Only the lines with something on them.
    size_t p = 0;
    while (p < s.size()) {
        size_t e = s.find('\n', p);
        if (e == std::string::npos) e = s.size();
        std::string line = s.substr(p, e - p);
        if (line.find_first_not_of(' ') != std::string::npos) out += "    |" + line + "\n";
        p = e + 1;
    }
    return out;
}

void do_run(run& u, const std::vector<uint8_t>& data) {
    std::filesystem::create_directories(u.dst);
    std::string why;
    auto expand = [&](const std::string& cmd, const char* side) {
        return "export XFER_PEER_SCREEN=" + u.dst + ".screen." + side + "; " + cmd;
    };
    const int64_t started = now_us();
    auto tx = launch("cd " + u.src + " && " + expand(u.r->send_cmd, "send"), why);
    auto rx = tx ? launch("cd " + u.dst + " && " + expand(u.r->recv_cmd, "recv"), why) : nullptr;
    if (!tx || !rx) {
        u.why = why;
        return;
    }
    // Far longer than a working run of this kind takes.
    double line_s = double(u.bytes) / LINE_CPS;
    double blocks = double(u.bytes) / 128.0;
    int64_t limit = int64_t((3 * line_s + blocks * 2 * u.delay / 1000.0 * 1.5 + 60) * 1e6);
    const char* traced = std::getenv("XFER_BENCH_TRACE");
    exchange ex = relay(tx.get(), rx.get(), u.delay, limit,
                        traced && u.name().find(traced) != std::string::npos, u.noisy);
    const int64_t ended = ex.both_gone ? ex.both_gone : now_us();
    u.given_up = ex.both_gone == 0;
    u.damaged = ex.damaged;
    tx.reset();
    rx.reset();
    if (ex.timed_out) {
        u.why = "did not end";
    } else if (!ex.first || ex.last <= ex.first) {
        u.why = "nothing went over the line";
    } else {
        u.seconds = double(ex.last - ex.first) / 1e6;
        // The one file the receiver made.
        std::string got;
        int files = 0;
        for (auto& e : std::filesystem::directory_iterator(u.dst))
            if (e.is_regular_file()) {
                got = e.path().string();
                ++files;
            }
        if (files != 1) {
            u.why = files ? "more than one file received" : "no file received";
        } else if (!same_file(data, read_file(got), u.r->pad)) {
            // Where it differs tells a cut file from damage that went through.
            auto g = read_file(got);
            size_t k = 0;
            while (k < g.size() && k < data.size() && g[k] == data[k]) ++k;
            u.why = "received file differs: " + std::to_string(g.size()) + " bytes, from byte " +
                    std::to_string(k);
            // Worst of all when our receiver called it complete: say so loudly.
            auto screen = read_file(u.dst + ".screen.recv");
            std::string s(screen.begin(), screen.end());
            if (s.find("\nresult 0\n") != std::string::npos)
                u.why = "FALSE SUCCESS, " + u.why;
        } else {
            u.efficiency = 100.0 * double(u.bytes) / (u.seconds * LINE_CPS);
            u.wall = double(ended - started) / 1e6;
            u.wall_eff = 100.0 * double(u.bytes) / (u.wall * LINE_CPS);
            u.lost_pace = double(ex.late_us) > 0.01 * u.wall * 1e6;
        }
    }
    if (std::getenv("XFER_BENCH_DETAIL")) {
        std::string msg = u.name() + " ms: ";
        char fig[64];
        std::snprintf(fig, sizeof fig, "%.1f %% in %.2f s, %.2f s wall", u.efficiency, u.seconds,
                      u.wall);
        msg += u.efficiency < 0 ? "FAILED (" + u.why + ")" : fig;
        msg += "\n";
        if (u.efficiency < 0 && ex.first_out >= 0) {
            // Who gave up first, and how far the exchange got, tell a hang from a refusal.
            char how[160];
            std::snprintf(how, sizeof how,
                          "  the %s ended first, %.2f s in; the %s %s; bytes sent %lld / %lld\n",
                          ex.first_out ? "receiver" : "sender", double(ex.first_out_at) / 1e6,
                          ex.first_out ? "sender" : "receiver",
                          u.given_up ? "was stopped 3 s later" : "ended too",
                          (long long)ex.bytes[0], (long long)ex.bytes[1]);
            msg += how;
        }
        if (u.efficiency < 0)
            for (const char* side : {"send", "recv"})
                msg += "  " + std::string(side) + " window:\n" +
                       dump_screen(u.dst + ".screen." + side);
        std::fputs(msg.c_str(), stderr);
    }
}

std::string peer_path() {
    if (const char* p = std::getenv("XFER_PEER")) return p;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    for (auto cand : {self / "xfer_peer", self.parent_path() / "xfer_peer"})
        if (std::filesystem::exists(cand)) return cand.string();
    return "xfer_peer";
}
}  // namespace

int main(int argc, char** argv) {
    size_t kib = 256;
    size_t jobs = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-j") == 0 && i + 1 < argc)
            jobs = size_t(std::atoi(argv[++i]));
        else if (std::strncmp(argv[i], "-j", 2) == 0)
            jobs = size_t(std::atoi(argv[i] + 2));
        else
            kib = size_t(std::atoi(argv[i]));
    }
    if (kib == 0) kib = 256;
    if (const char* n = std::getenv("XFER_BENCH_NOISE"); n && std::atoll(n) > 0)
        NOISE_SPACING = std::atoll(n);
    const size_t bytes = kib * 1024;

    char tmpl[] = "/tmp/vxbenchXXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string dir = tmpl;
    std::vector<uint8_t> data(bytes);
    {
        uint32_t x = 7;
        for (auto& c : data) {
            x = x * 1103515245u + 12345;
            c = uint8_t(x >> 16);
        }
    }
    // A quarter of the file for the 128-byte stop-and-wait runs at 100 ms.
    std::vector<uint8_t> quarter(data.begin(), data.begin() + long(bytes / 4));
    for (auto* d : {&data, &quarter}) {
        std::string sub = dir + (d == &data ? "/full" : "/quarter");
        std::filesystem::create_directories(sub);
        std::ofstream f(sub + "/f.bin", std::ios::binary);
        f.write(reinterpret_cast<const char*>(d->data()), long(d->size()));
    }

    const std::string peer = peer_path() + " ";
    auto ours_send = [&](char l) { return "exec " + peer + "send " + l + " f.bin 2>/dev/null"; };
    auto ours_recv = [&](char l, bool batch) {
        return "exec " + peer + "recv " + l + (batch ? " ./" : " f.bin") + " 2>/dev/null";
    };
    const std::string q = " 2>/dev/null";
    const std::vector<row> rows = {
        {"Xmodem-CRC", "vx -> vx", ours_send('D'), ours_recv('D', false), 128, true},
        {"Xmodem-CRC", "vx -> rx", ours_send('D'), "exec rx -c f.bin" + q, 128, true},
        {"Xmodem-CRC", "sx -> vx", "exec sx f.bin" + q, ours_recv('D', false), 128, true},
        {"Xmodem-CRC", "sx -> rx", "exec sx f.bin" + q, "exec rx -c f.bin" + q, 128, true},
        {"Xmodem-1k", "vx -> vx", ours_send('F'), ours_recv('F', false), 1024, false},
        {"Xmodem-1k", "vx -> rx", ours_send('F'), "exec rx -c f.bin" + q, 1024, false},
        {"Xmodem-1k", "sx -> vx", "exec sx -k f.bin" + q, ours_recv('F', false), 1024, false},
        {"Xmodem-1k", "sx -> rx", "exec sx -k f.bin" + q, "exec rx -c f.bin" + q, 1024, false},
        {"WXmodem", "vx -> vx", ours_send('E'), ours_recv('E', false), 128, false},
        {"Telink", "vx -> vx", ours_send('A'), ours_recv('A', true), 0, true},
        {"1k Telink", "vx -> vx", ours_send('B'), ours_recv('B', true), 0, false},
        {"Ymodem Batch", "vx -> vx", ours_send('G'), ours_recv('G', true), 1024, false},
        {"Ymodem Batch", "vx -> rb", ours_send('G'), "exec rb" + q, 1024, false},
        {"Ymodem Batch", "sb -> vx", "exec sb -k f.bin" + q, ours_recv('G', true), 1024, false},
        {"SEAlink", "vx -> vx", ours_send('I'), ours_recv('I', true), 0, false},
        {"MegaLink", "vx -> vx", ours_send('K'), ours_recv('K', true), 0, false},
        {"lrzsz Ymodem batch", "sb -> rb", "exec sb -k f.bin" + q, "exec rb" + q, 0, false},
        {"lrzsz Zmodem", "sz -> rz", "exec sz f.bin" + q, "exec rz" + q, 0, false},
        // Zmodem as the transfer front end runs it: lrzsz behind vxcomm's relay.
        {"Zmodem via vx", "vx -> rz", "exec " + peer + "extsend H f.bin" + q, "exec rz" + q,
         0, false},
        {"Zmodem via vx", "sz -> vx", "exec sz f.bin" + q, "exec " + peer + "extrecv H *.*" + q,
         0, false},
    };
    // The rows of lrzsz against itself: the best of them at each delay is what every figure
    // is set against.
    auto lrzsz_only = [](const row& r) {
        return r.send_cmd.find("xfer_peer") == std::string::npos &&
               r.recv_cmd.find("xfer_peer") == std::string::npos;
    };

    // XFER_BENCH_ONLY=text: only the runs whose "variant pair delay" contains the text.
    const char* only = std::getenv("XFER_BENCH_ONLY");
    std::vector<run> runs;
    auto add_run = [&](const row& r, int delay, bool noisy) {
        run u;
        u.r = &r;
        u.delay = delay;
        u.noisy = noisy;
        bool small = r.stop_and_wait_128 && delay >= 100;
        u.bytes = small ? quarter.size() : bytes;
        u.src = dir + (small ? "/quarter" : "/full");
        u.dst = dir + "/run" + std::to_string(runs.size());
        runs.push_back(u);
    };
    for (int delay : DELAYS)
        for (auto& r : rows) add_run(r, delay, false);
    // The same runs at 0 ms on a line that damages a block every 16 KB: the time each damaged
    // block costs.
    const size_t noisy_base = runs.size();
    for (auto& r : rows) add_run(r, 0, true);
    // The longest runs first, so the last ones to start are short.
    std::vector<size_t> order(runs.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    auto cost = [&](const run& u) {
        int per = u.r->pad == 128 || u.r->stop_and_wait_128 ? 1 : 8;
        return double(u.bytes) / (128.0 * per) * (u.delay + 6) * (u.noisy ? 1.2 : 1.0);
    };
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t x, size_t y) { return cost(runs[x]) > cost(runs[y]); });

    // A third as many runs at once as there are cores by default: each relay needs a core of
    // its own, and other work on the machine takes some (a run whose relay still lost pace is
    // marked).
    if (jobs == 0) jobs = std::max<size_t>(1, std::thread::hardware_concurrency() / 3);
    std::fprintf(stderr, "%zu runs, %zu at a time...\n", runs.size(), jobs);
    const int64_t started = now_us();
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (size_t w = 0; w < std::min(jobs, runs.size()); ++w)
        workers.emplace_back([&] {
            for (size_t k; (k = next++) < runs.size();) {
                run& u = runs[order[k]];
                if (only && u.name().find(only) == std::string::npos) {
                    u.skipped = true;
                    continue;
                }
                do_run(u, u.bytes == bytes ? data : quarter);
            }
        });
    for (auto& w : workers) w.join();
    const double wall = double(now_us() - started) / 1e6;

    // The best lrzsz figure at each delay, on wall time.
    std::vector<const run*> best(std::size(DELAYS), nullptr);
    for (size_t di = 0; di < std::size(DELAYS); ++di)
        for (size_t ri = 0; ri < rows.size(); ++ri) {
            const run& u = runs[di * rows.size() + ri];
            if (lrzsz_only(rows[ri]) && u.wall_eff > 0 &&
                (!best[di] || u.wall_eff > best[di]->wall_eff))
                best[di] = &u;
        }
    std::printf(
        "Transfer efficiency on a paced line: 115200 bit/s, 10 bits a character (11520 "
        "characters/s),\n"
        "16-character FIFO, one-way delay 0 / 20 / 100 ms; %zu KiB file (* = %zu KiB).\n"
        "exch. = file bytes / (seconds from the first byte on the line to the last x 11520);\n"
        "wall  = the same over the seconds from the start of both programs to the end of both,\n"
        "        as a stopwatch sees it (start-up, first request and last answer included).\n"
        "ratio = wall / the best lrzsz pair's wall at the same delay:",
        kib, kib / 4);
    for (size_t di = 0; di < std::size(DELAYS); ++di)
        std::printf(
            " %s%d ms %s", di ? ", " : "", DELAYS[di],
            best[di] ? (std::string(best[di]->r->variant) + " " + best[di]->r->pair).c_str() : "-");
    std::printf(
        ".\nvx = this program (xfer_peer); sx rx sb rb sz rz = lrzsz. FAILED = the file did not\n"
        "arrive intact (or the run did not end); ~ = the relay lost pace (woke late for more than\n"
        "1 %% of the run: the figure is low); + = one program did not end by itself and was\n"
        "stopped 3 s after the other.\n\n");
    std::printf("%-19s %-9s", "", "");
    for (int d : DELAYS) std::printf(" | %13d ms      ", d);
    std::printf("\n%-19s %-9s", "variant", "pair");
    for (size_t i = 0; i < std::size(DELAYS); ++i)
        std::printf(" | %7s %7s %5s", "exch.", "wall", "ratio");
    std::printf("\n");
    for (size_t ri = 0; ri < rows.size(); ++ri) {
        std::printf("%-19s %-9s", rows[ri].variant, rows[ri].pair);
        for (size_t di = 0; di < std::size(DELAYS); ++di) {
            const run& u = runs[di * rows.size() + ri];
            if (u.efficiency < 0) {
                std::printf(" | %7s %7s %5s", u.skipped ? "-" : "FAILED", "", "");
                continue;
            }
            const char* mark = u.bytes != bytes ? "*" : "";
            char ex[16], wl[16];
            std::snprintf(ex, sizeof ex, "%.1f%%%s", u.efficiency, mark);
            std::snprintf(wl, sizeof wl, "%.1f%%%s%s%s", u.wall_eff, mark, u.lost_pace ? "~" : "",
                          u.given_up ? "+" : "");
            if (best[di])
                std::printf(" | %7s %7s %5.2f", ex, wl, u.wall_eff / best[di]->wall_eff);
            else
                std::printf(" | %7s %7s %5s", ex, wl, "-");
        }
        std::printf("\n");
    }
    std::printf(
        "\nRecovery at 0 ms on a line that changes one byte in every %lld from the sender:\n"
        "seconds of wall time each damaged block cost (noisy wall - clean wall) / damaged,\n"
        "and the same on the exchange alone (first byte to last: a program's start-up and\n"
        "its end, which vary from run to run, left out).\n\n",
        (long long)NOISE_SPACING);
    std::printf("%-19s %-9s | %7s %9s %9s %9s %9s\n", "variant", "pair", "damaged", "clean s",
                "noisy s", "s/block", "exch.");
    for (size_t ri = 0; ri < rows.size(); ++ri) {
        const run& clean = runs[ri];
        const run& noisy = runs[noisy_base + ri];
        if (noisy.skipped && clean.skipped) continue;
        std::printf("%-19s %-9s | ", rows[ri].variant, rows[ri].pair);
        if (noisy.efficiency < 0 || clean.efficiency < 0 || noisy.damaged == 0) {
            std::printf("%7d %9s %9s %9s %9s\n", noisy.damaged, clean.efficiency < 0 ? "FAILED" : "",
                        noisy.efficiency < 0 ? "FAILED" : "", "-", "-");
            continue;
        }
        std::printf("%7d %8.2f%s %8.2f%s %9.2f %9.2f\n", noisy.damaged, clean.wall,
                    clean.lost_pace ? "~" : " ", noisy.wall, noisy.lost_pace ? "~" : " ",
                    (noisy.wall - clean.wall) / noisy.damaged,
                    (noisy.seconds - clean.seconds) / noisy.damaged);
    }
    std::printf("\n%zu runs, %zu at a time, %.0f s wall time\n", runs.size(), jobs, wall);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
