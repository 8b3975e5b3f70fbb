// Received-data throughput: 16 MiB from an EXEC peer (cat of a generated text file) through
// the line device, the I/O thread, the receive ring, the main loop (main_tick: rx_poll,
// status_poll, term_putc) and the screen cells, on the headless front end. For scale, the
// same peer is first read straight from its device with nothing behind it; the ratio of the
// two is the cost of everything the program does with each byte. The stream runs once more
// with capture on (its chain at the default size, the rest spilled to disk), and then a
// search walks a full 256 KB chain.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "capture/capture.h"
#include "line_bench.h"
#include "platform/frontend.h"

namespace {

constexpr std::size_t TOTAL = 16u << 20;  // 16 MiB

// Everything captured: the spill file (after its header line) and the chain, in order.
bool capture_holds(const std::string& dir, const std::string& all, int& most_blocks) {
    std::string spill;
    if (FILE* f = std::fopen((dir + "/$$SPILL").c_str(), "rb")) {
        char buf[65536];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) spill.append(buf, n);
        std::fclose(f);
    }
    std::size_t body = spill.find("=====\r\n\r\n");
    if (body == std::string::npos) return false;
    std::string got = spill.substr(body + 9);
    most_blocks = 0;
    for (capture_block* b = capture_chain.head; b; b = b->next, ++most_blocks)
        got.append(reinterpret_cast<const char*>(b->data), std::size_t(b->count));
    return got == all;
}

// The search of the review over a full chain of 256 blocks, for a text that is not there:
// the whole chain forward, then again from the start.
double search_full_chain(const std::vector<std::string>& lines) {
    settings.CL = 256;
    capture_start(1);
    for (std::size_t i = 0; capture_chain.blocks_held < 256; ++i) {
        for (char c : lines[i % lines.size()]) capture_char(uint8_t(c));
        capture_char('\r');
        capture_char('\n');
    }
    headless_frontend keys;
    frontend_install(&keys);
    keys.push_keys("no such text anywhere\r");
    char line[257];
    review_state.top = capture_end_pos();
    auto t0 = std::chrono::steady_clock::now();
    int found = search_capture(review_state.search_text, line);
    double secs = seconds_since(t0);
    frontend_install(nullptr);
    capture_reset();
    return found ? -1 : secs;
}

}  // namespace

int main() {
    char dir[] = "/tmp/vxbench.XXXXXX";
    if (!mkdtemp(dir)) return 1;
    std::vector<std::string> lines;
    std::string all = plain_text(TOTAL, &lines);
    std::string file = write_stream(dir, "stream.txt", all);

    double dev_secs = 0;
    std::size_t dev_bytes = device_only(file, TOTAL, dev_secs);

    std::vector<uint8_t> want = reference_screen(all);
    loop_run off = through_main_loop(file, TOTAL);
    bool screen_ok = screen_is(want, "plain text");

    // Capture off and on in turns, the best of three each: the machine's other load moves
    // single runs by more than the difference being measured.
    program_dir = dir;
    const int16_t chain_kb = settings.CL;
    loop_run on;
    on.secs = on.cpu_secs = 1e9;
    on.bytes = TOTAL;
    int most_blocks = 0;
    bool captured = true;
    for (int round = 0; round < 3; ++round) {
        if (round > 0) {
            loop_run r = through_main_loop(file, TOTAL);
            if (r.bytes != TOTAL) off.bytes = r.bytes;
            if (r.secs < off.secs) off.secs = r.secs;
            if (r.cpu_secs < off.cpu_secs) off.cpu_secs = r.cpu_secs;
        }
        line_seams.capture = capture_char;
        capture_start(1);
        loop_run r = through_main_loop(file, TOTAL);
        if (r.bytes != TOTAL) on.bytes = r.bytes;
        if (r.secs < on.secs) on.secs = r.secs;
        if (r.cpu_secs < on.cpu_secs) on.cpu_secs = r.cpu_secs;
        int blocks = 0;
        captured = capture_holds(dir, all, blocks) && captured;
        if (blocks > most_blocks) most_blocks = blocks;
        capture_reset();
        line_seams.capture = nullptr;
        unlink((std::string(dir) + "/$$SPILL").c_str());
    }
    double search_secs = search_full_chain(lines);

    unlink(file.c_str());
    rmdir(dir);

    const double mib = double(TOTAL) / (1 << 20);
    std::printf("line_throughput: %zu bytes (%.0f MiB) from EXEC:cat\n", TOTAL, mib);
    std::printf("  device alone   %10zu bytes  %7.3f s  %8.1f MiB/s\n", dev_bytes, dev_secs,
                double(dev_bytes) / (1 << 20) / dev_secs);
    std::printf("  main loop      %10zu bytes  %7.3f s  %8.1f MiB/s\n", off.bytes, off.secs,
                double(off.bytes) / (1 << 20) / off.secs);
    std::printf("  main loop / device alone: %.2f\n",
                (double(off.bytes) / off.secs) / (double(dev_bytes) / dev_secs));
    std::printf("  bytes lost: %zd; final screen as the emulator shows the stream: %s\n",
                std::ptrdiff_t(TOTAL) - std::ptrdiff_t(off.bytes), screen_ok ? "yes" : "NO");
    std::printf("  capture on     %10zu bytes  %7.3f s  %8.1f MiB/s\n", on.bytes, on.secs,
                double(on.bytes) / (1 << 20) / on.secs);
    std::printf("  capture on / capture off: %.2f\n",
                (double(on.bytes) / on.secs) / (double(off.bytes) / off.secs));
    std::printf("  foreground processor time: capture off %.3f s, on %.3f s; off / on: %.2f\n",
                off.cpu_secs, on.cpu_secs, off.cpu_secs / on.cpu_secs);
    std::printf("  everything captured in order: %s; blocks in memory at the end: %d (CL %d)\n",
                captured ? "yes" : "NO", most_blocks, int(chain_kb));
    std::printf("  search of a full 256 KB chain (not found, both passes): %.2f ms\n",
                search_secs * 1000);
    return off.bytes == TOTAL && screen_ok && on.bytes == TOTAL && captured ? 0 : 1;
}
