// Throughput of the terminal emulator against libvterm on the same byte streams, in one run:
// a BBS-like stream (CP437 text, colour changes, cursor positioning, erase in line, scrolling)
// and plain text with CR LF. Prints MiB/s for both and the ratio. Figures only; no verdict.
#include <vterm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/settings.h"
#include "platform/screen.h"
#include "screen/terminal.h"
#include "streams.h"

namespace {

using clk = std::chrono::steady_clock;

// MiB/s of one round: the stream fed again and again for at least round_s seconds.
template <class F>
double round_rate(const std::string& s, F& feed, double round_s = 0.15) {
    size_t bytes = 0;
    auto start = clk::now();
    double secs = 0;
    do {
        feed(s);
        bytes += s.size();
        secs = std::chrono::duration<double>(clk::now() - start).count();
    } while (secs < round_s);
    return double(bytes) / (1024.0 * 1024.0) / secs;
}

struct ours {
    explicit ours(bool vt100) {
        screen_init();
        settings_flags.vt100 = vt100;
        term_reset();
        window(1, 1, 80, 24);
    }
    // Fed as the main loop feeds it: runs of the receive ring, at most 4 KiB at a time.
    void operator()(const std::string& b) {
        const auto* p = reinterpret_cast<const uint8_t*>(b.data());
        for (size_t off = 0; off < b.size(); off += 4096)
            term_write(p + off, std::min<size_t>(4096, b.size() - off));
    }
};

// One byte at a time through term_putc, as the transfer screens and the modem dialogue feed it.
struct ours_per_byte : ours {
    using ours::ours;
    void operator()(const std::string& b) {
        for (unsigned char c : b) term_putc(c);
    }
};

struct theirs {
    VTerm* vt = vterm_new(24, 80);
    theirs() {
        vterm_set_utf8(vt, 0);  // 8-bit bytes, as a BBS sends them
        vterm_screen_reset(vterm_obtain_screen(vt), 1);
    }
    ~theirs() { vterm_free(vt); }
    theirs(const theirs&) = delete;
    theirs& operator=(const theirs&) = delete;
    // Fed as a line device delivers it, in reads of at most 4 KiB (libvterm keeps a whole
    // write's text on its stack).
    void operator()(const std::string& b) {
        for (size_t off = 0; off < b.size(); off += 4096)
            vterm_input_write(vt, b.data() + off, std::min<size_t>(4096, b.size() - off));
    }
};

// The two run in alternating rounds, so a busy machine slows both alike; the figures are the
// best round of each and the median of the rounds' ratios.
template <class Ours = ours>
void report(const char* name, const std::string& s, bool vt100) {
    Ours a(vt100);
    theirs b;
    a(s), b(s);  // warm up
    constexpr int rounds = 9;
    double best_a = 0, best_b = 0, ratio[rounds];
    for (int r = 0; r < rounds; ++r) {
        double ra = round_rate(s, a), rb = round_rate(s, b);
        best_a = std::max(best_a, ra), best_b = std::max(best_b, rb);
        ratio[r] = ra / rb;
    }
    std::sort(ratio, ratio + rounds);
    std::printf(
        "%-22s vxcomm %7.1f MiB/s   libvterm %6.1f MiB/s   ratio %5.2f (rounds %.2f..%.2f)\n", name,
        best_a, best_b, ratio[rounds / 2], ratio[0], ratio[rounds - 1]);
}

// "term_bench size bbs|plain" prints the stream's length.
// "term_bench count bbs|vt100|plain [per-byte]" feeds one stream once to each emulator (or to
// ours through term_putc alone) and prints nothing else, for an instruction count under
// callgrind (--toggle-collect on the feeding functions).
[[gnu::noinline]] void count_ours(ours& a, const std::string& s) { a(s); }
[[gnu::noinline]] void count_ours_per_byte(ours_per_byte& a, const std::string& s) { a(s); }
[[gnu::noinline]] void count_theirs(theirs& b, const std::string& s) { b(s); }

}  // namespace

int main(int argc, char** argv) {
    std::string bbs = bbs_stream(1 << 20);
    std::string plain = plain_stream(1 << 20);
    if (argc > 2 && !std::strcmp(argv[1], "size")) {  // the stream's length, for the counts
        std::printf("%zu\n", (!std::strcmp(argv[2], "plain") ? plain : bbs).size());
        return 0;
    }
    if (argc > 2 && !std::strcmp(argv[1], "count")) {
        bool vt100 = !std::strcmp(argv[2], "vt100");
        const std::string& s = !std::strcmp(argv[2], "plain") ? plain : bbs;
        if (argc > 3 && !std::strcmp(argv[3], "per-byte")) {
            ours_per_byte a(vt100);
            count_ours_per_byte(a, s);
        } else {
            ours a(vt100);
            theirs b;
            count_ours(a, s), count_theirs(b, s);
        }
        return 0;
    }
    std::printf("terminal emulator throughput (%zu-byte streams)\n", bbs.size());
    report("BBS stream (ANSI)", bbs, false);
    report("BBS stream (VT-100)", bbs, true);
    report("plain text CR LF", plain, false);
    report<ours_per_byte>("BBS, byte by byte", bbs, false);
    report<ours_per_byte>("plain, byte by byte", plain, false);
    return 0;
}
