// Paging through a 300-entry phone directory on the headless screen: every PgDn and PgUp reads
// one page and draws the list from it. For scale, the same number of page reads alone.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "config/settings.h"
#include "phonedir/dirfile.h"
#include "phonedir/dirscreen.h"
#include "platform/frontend.h"
#include "platform/screen.h"
#include "screen/popup.h"

namespace {
double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}
}  // namespace

int main() {
    // mkdtemp replaces the X's in place, so this must be a writable array; afterwards it holds the
    // real path, used for DP and the final removal.
    char tmpl[] = "/tmp/vx-dirbench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    headless_frontend keys;
    frontend_install(&keys);
    screen_init();
    popup_reset();
    settings.DP = tmpl;
    settings.SY = "";
    if (dir_open(0) != 0) return 1;
    for (int i = 1; i <= 300; ++i) {
        // Slots count from 1 while the array counts from 0. Each entry is filled in the page held
        // in dir_state and written out before the next append.
        int slot = dir_append_entry();
        dir_state.page.entry[slot - 1].name = "System number " + std::to_string(i);
        dir_state.page.entry[slot - 1].phone = "555-" + std::to_string(1000 + i);
        dir_write_page(dir_state.current_page);
    }
    int pages = dir_page_count();
    dir_close();
    // The timed run starts at page 0, wherever filling the directory left current_page.
    dir_state.current_page = 0;

    const int rounds = 200;
    // All keys are queued before the clock starts, so pushing them costs no measured time.
    for (int r = 0; r < rounds; ++r)
        for (int p = 1; p < pages; ++p) {
            keys.push_ext(81);  // PgDn
            keys.push_ext(73);  // PgUp
            keys.push_ext(81);
        }
    // Esc goes in last, behind all the page turns, to end phone_directory.
    keys.push_key(make_key(27));
    auto t0 = std::chrono::steady_clock::now();
    int connected = 0;
    phone_directory(&connected);
    double screen_s = seconds_since(t0);
    // Three keys per inner step: 20 pages would give 200 * 19 * 3 = 11400.
    int moves = rounds * (pages - 1) * 3;

    dir_open(0);
    t0 = std::chrono::steady_clock::now();
    // The remainder cycles through pages 0 to pages - 1.
    for (int i = 0; i < moves; ++i) dir_read_page(i % pages);
    double read_s = seconds_since(t0);
    dir_close();

    std::printf("%d entries, %d pages; %d page turns on the screen\n", 300, pages, moves);
    std::printf("  screen: %.1f us a page turn (%.0f turns/s)\n", screen_s / moves * 1e6,
                moves / screen_s);
    std::printf("  page read alone: %.1f us; drawing costs %.1fx the read\n", read_s / moves * 1e6,
                read_s > 0 ? screen_s / read_s : 0.0);
    std::filesystem::remove_all(tmpl);
    return 0;
}
