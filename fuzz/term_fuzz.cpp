// Arbitrary received bytes, in both dialects (and now and then in monitor mode), must never
// crash, hang or write outside the screen. After every byte the cursor is inside the terminal
// area, the state is within its limits and the status line is untouched.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/settings.h"
#include "platform/clock.h"
#include "platform/screen.h"
#include "platform/speaker.h"
#include "screen/terminal.h"

namespace {

// Music waits on the program clock; a virtual one keeps long tunes instant.
test_clock fuzz_clock;

void check(bool ok, const char* what, size_t at) {
    if (ok) return;
    std::fprintf(stderr, "terminal state broken after byte %zu: %s\n", at, what);
    std::abort();
}

void check_state(size_t at) {
    const term_state_t& t = term_state;
    check(cursor_col() >= 1 && cursor_col() <= SCREEN_COLS, "cursor column", at);
    check(cursor_row() >= 1 && cursor_row() <= 24, "cursor row outside the terminal area", at);
    check(t.seq_len >= 0 && t.seq_len <= TERM_SEQ_MAX, "sequence length", at);
    check(t.seq[t.seq_len] == 0, "sequence text not terminated", at);
    check(t.param_count >= 1, "parameter count", at);
    check(t.escape == 0 || t.escape == 1, "escape flag", at);
    check(t.region_top >= 1 && t.region_bottom <= 24 && t.region_bottom >= t.region_top,
          "scroll region", at);
    check(t.region_rows == t.region_bottom - t.region_top + 1, "region rows", at);
    check(t.tab_stops[TERM_TAB_SENTINEL] == 1, "tab sentinel cleared", at);
    check(t.music.tempo >= 32 && t.music.tempo <= 255, "tempo", at);
    check(t.music.octave >= 0 && t.music.octave <= 6, "octave", at);
    text_info ti;
    gettextinfo(&ti);
    check(ti.left >= 1 && ti.right <= SCREEN_COLS && ti.top >= 1 && ti.bottom <= 24,
          "window outside the terminal area", at);
    for (int c = 1; c <= SCREEN_COLS; ++c) {
        screen_cell cell = cell_read(c, 25);
        check(cell.ch == '#' && cell.attr == 0x70, "status line written", at);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        clock_install(&fuzz_clock);
        speaker_install(nullptr);
        settings.PT = ">/dev/null";  // media copy and printer echo print, but start nothing
        return true;
    }();
    (void)ready;
    if (size == 0) return 0;
    // The first byte picks the dialect and the modes; the rest is the line.
    settings_flags.vt100 = data[0] & 1;
    settings.AW = (data[0] & 2) ? "FALSE" : "TRUE";
    settings.LF = (data[0] & 4) ? "TRUE" : "FALSE";
    settings.MM = (data[0] & 8) ? "FALSE" : "TRUE";
    monitor_mode = (data[0] & 0xF0) == 0xF0;
    screen_init();
    for (int c = 1; c <= SCREEN_COLS; ++c) cell_write(c, 25, '#', 0x70);
    term_state = term_state_t();
    term_reset();
    window(1, 1, SCREEN_COLS, 24);
    for (size_t i = 1; i < size; ++i) {
        term_putc(data[i]);
        check_state(i);
    }
    return 0;
}
