// The whole receive path: 16 MiB from an EXEC peer (cat of a generated file) through the
// line device, the I/O thread, the receive ring, the main loop (main_tick: the ring's runs,
// the status poll, the emulator) and the screen cells, on the headless front end, for two
// streams: plain text with CR LF and a BBS stream (CP437, colours, cursor positioning). For
// scale, the same peer is first read straight from its device with nothing behind it; the
// ratio of the two is the cost of everything the program does with each byte. The final
// screen must be the one the emulator shows for the same bytes fed to it directly.
//
// "path_bench count plain|bbs" runs only the main loop on one stream, with callgrind's
// collection switched on around it (run it under valgrind --tool=callgrind
// --collect-atstart=no): bench/callgrind_counts.sh turns that into instructions per byte.
// "path_bench write DIR" writes the two streams to DIR/plain.txt and DIR/bbs.ans.
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "line_bench.h"
#include "streams.h"

namespace {

std::size_t TOTAL = 16u << 20;  // 16 MiB; 1 MiB when counting under callgrind

struct figures {
    std::size_t dev_bytes = 0, loop_bytes = 0;
    double dev_secs = 0, loop_secs = 0, loop_cpu = 0;
    uint32_t xoffs = 0;
    std::size_t waits = 0;
    uint32_t room_waits = 0;
    long sleeps = 0, dev_sleeps = 0;
    bool screen_ok = false;
};

figures measure(const char* dir, const char* name, const std::string& s, bool device_too) {
    figures r;
    std::string file = write_stream(dir, name, s);
    if (device_too) r.dev_bytes = device_only(file, TOTAL, r.dev_secs, &r.dev_sleeps);
    std::vector<uint8_t> want = device_too ? reference_screen(s) : std::vector<uint8_t>();
    fresh_terminal();
    if (!device_too) CALLGRIND_TOGGLE_COLLECT;
    loop_run run = through_main_loop(file, TOTAL);
    if (!device_too) CALLGRIND_TOGGLE_COLLECT;
    r.loop_bytes = run.bytes;
    r.loop_secs = run.secs;
    r.xoffs = run.xoffs;
    r.waits = run.waits;
    r.room_waits = run.room_waits;
    r.sleeps = run.sleeps;
    r.loop_cpu = run.cpu_secs;
    r.screen_ok = device_too && screen_is(want, name);
    unlink(file.c_str());
    return r;
}

void print(const char* name, const figures& r) {
    std::printf("%s:\n", name);
    std::printf("  device alone   %10zu bytes  %7.3f s  %8.1f MiB/s\n", r.dev_bytes, r.dev_secs,
                double(r.dev_bytes) / (1 << 20) / r.dev_secs);
    std::printf("  main loop      %10zu bytes  %7.3f s  %8.1f MiB/s\n", r.loop_bytes, r.loop_secs,
                double(r.loop_bytes) / (1 << 20) / r.loop_secs);
    std::printf("  the device's reader alone slept %ld times (%.0f per MiB)\n", r.dev_sleeps,
                double(r.dev_sleeps) / (double(r.dev_bytes) / (1 << 20)));
    std::printf("  main loop / device alone: %.2f;  XOFFs sent: %u\n",
                (double(r.loop_bytes) / r.loop_secs) / (double(r.dev_bytes) / r.dev_secs), r.xoffs);
    double mib = double(r.loop_bytes) / (1 << 20);
    std::printf(
        "  main loop slept on an empty ring %zu times (%.0f per MiB), the line's thread "
        "waited for room %u times (%.0f per MiB)\n",
        r.waits, double(r.waits) / mib, r.room_waits, double(r.room_waits) / mib);
    std::printf("  both threads slept %ld times (%.0f per MiB); the main loop's processor time "
                "%.3f s of its %.3f s\n",
                r.sleeps, double(r.sleeps) / mib, r.loop_cpu, r.loop_secs);
    std::printf("  bytes lost: %zd; final screen as the emulator shows the stream: %s\n",
                std::ptrdiff_t(TOTAL) - std::ptrdiff_t(r.loop_bytes), r.screen_ok ? "yes" : "NO");
}

}  // namespace

int main(int argc, char** argv) {
    char dir[] = "/tmp/vxbench.XXXXXX";
    if (!mkdtemp(dir)) return 1;
    if (argc > 2 && !std::strcmp(argv[1], "count")) TOTAL = 1u << 20;  // callgrind is slow
    std::string plain = plain_text(TOTAL);
    std::string bbs = bbs_stream(TOTAL);
    bbs.resize(TOTAL);
    if (argc > 2 && !std::strcmp(argv[1], "write")) {  // the streams as files, for tmux_bench.sh
        rmdir(dir);
        write_stream(argv[2], "plain.txt", plain);
        write_stream(argv[2], "bbs.ans", bbs);
        return 0;
    }
    if (argc > 2 && !std::strcmp(argv[1], "count")) {
        bool is_bbs = !std::strcmp(argv[2], "bbs");
        figures r = measure(dir, "stream", is_bbs ? bbs : plain, false);
        rmdir(dir);
        std::printf("bytes %zu\n", r.loop_bytes);
        return r.loop_bytes == TOTAL ? 0 : 1;
    }
    figures p = measure(dir, "plain.txt", plain, true);
    figures b = measure(dir, "bbs.ans", bbs, true);
    rmdir(dir);
    std::printf("path_bench: %zu bytes (%.0f MiB) from EXEC:cat\n", TOTAL,
                double(TOTAL) / (1 << 20));
    print("plain text CR LF", p);
    print("BBS stream (ANSI, CP437)", b);
    bool ok = p.loop_bytes == TOTAL && p.screen_ok && b.loop_bytes == TOTAL && b.screen_ok;
    return ok ? 0 : 1;
}
