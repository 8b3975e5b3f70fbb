// WAIT's throughput: a script waits for a text that comes only at the end of 16 MiB sent by
// an EXEC peer (cat of a generated file) as fast as the line delivers it. Every byte goes
// through the emulator on its way, as in the online loop; for scale, the same stream is first
// taken by the main loop itself. Prints both figures and their ratio, and whether WAIT found
// the text (it cannot unless it saw the stream to its end).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/settings.h"
#include "core/startup.h"
#include "platform/events.h"
#include "platform/line.h"
#include "platform/screen.h"
#include "script/script.h"
#include "serial/driver.h"

namespace {

constexpr std::size_t TOTAL = 16u << 20;
const char* const MARK = "END-OF-THE-STREAM";

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::string make_text() {
    std::string all;
    all.reserve(TOTAL);
    uint32_t x = 12345;
    std::string mark = std::string(MARK) + "\r\n";
    while (all.size() < TOTAL - mark.size()) {
        x = x * 1103515245u + 12345u;
        std::size_t len = 20 + (x >> 16) % 57;
        for (std::size_t i = 0; i < len && all.size() < TOTAL - mark.size() - 2; ++i) {
            x = x * 1103515245u + 12345u;
            all += char('a' + (x >> 16) % 26);  // lower case letters never spell the mark
        }
        all += "\r\n";
    }
    all.resize(TOTAL - mark.size(), 'x');
    return all + mark;
}

void open_peer(const std::string& cmd) {
    std::string why;
    auto dev = open_exec_device(cmd, why);
    com_port.current_speed = com_port.current_uart_speed = com_port.link_speed = 115200;
    if (!dev || com_open_device(std::move(dev)) != 0) {
        std::fprintf(stderr, "cannot start the peer: %s\n", why.c_str());
        std::exit(1);
    }
}

double main_loop(const std::string& cmd, std::size_t& n) {
    open_peer(cmd);
    auto t0 = std::chrono::steady_clock::now();
    auto quiet = t0;
    n = 0;
    for (;;) {
        uint16_t before = rx_ring.tail.load();
        bool did = main_tick(1);
        n += std::size_t((rx_ring.tail.load() - before + RX_RING_SIZE) % RX_RING_SIZE);
        if (did) {
            quiet = std::chrono::steady_clock::now();
            continue;
        }
        if (n >= TOTAL) break;
        if (!carrier_present() && !com_rx_ready() && seconds_since(quiet) > 2.0) break;
        events_wait(10);
    }
    double s = seconds_since(t0);
    com_close();
    return s;
}

double script_wait(const std::string& cmd, const std::string& script) {
    open_peer(cmd);
    int16_t quit = 0;
    script_links.quit_requested = &quit;
    script_env.fail = 1;
    auto t0 = std::chrono::steady_clock::now();
    run_script(script.c_str());
    double s = seconds_since(t0);
    com_close();
    return s;
}

}  // namespace

int main() {
    char dir[] = "/tmp/vxwait.XXXXXX";
    if (!mkdtemp(dir)) return 1;
    std::string file = std::string(dir) + "/stream.txt";
    std::string script = std::string(dir) + "/WAITEND.SCR";
    std::string all = make_text();
    FILE* f = std::fopen(file.c_str(), "wb");
    if (!f || std::fwrite(all.data(), 1, all.size(), f) != all.size()) return 1;
    std::fclose(f);
    f = std::fopen(script.c_str(), "wb");
    if (!f) return 1;
    std::fprintf(f, "WAIT 10 FOR %s\r\nV1 = %%FAIL\r\nWRITELN %%1\r\n", MARK);
    std::fclose(f);
    std::string cmd = "cat " + file;

    actions_pending = open_directory_flag = 0;  // no start-up actions: just the stream
    screen_init();
    window(1, 1, 80, 24);
    std::size_t loop_bytes = 0;
    double loop_secs = main_loop(cmd, loop_bytes);
    screen_init();
    window(1, 1, 80, 24);
    double wait_secs = script_wait(cmd, script);
    bool found = script_env.fail == 0;

    unlink(file.c_str());
    unlink(script.c_str());
    rmdir(dir);

    const double mib = double(TOTAL) / (1 << 20);
    std::printf("script_wait: %zu bytes (%.0f MiB) from EXEC:cat, the text at the very end\n",
                TOTAL, mib);
    std::printf("  main loop      %7.3f s  %8.1f MiB/s (%zu bytes)\n", loop_secs,
                double(loop_bytes) / (1 << 20) / loop_secs, loop_bytes);
    std::printf("  script WAIT    %7.3f s  %8.1f MiB/s\n", wait_secs, mib / wait_secs);
    std::printf("  WAIT / main loop: %.2f\n", loop_secs / wait_secs);
    std::printf("  WAIT found the text: %s\n", found ? "yes" : "NO");
    return found ? 0 : 1;
}
