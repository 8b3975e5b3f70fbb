// The screen blanker: after SB idle minutes the screen goes dark but for a wandering
// "PRESS ANY KEY"; a key (used up) or a received byte (kept for the terminal) ends it.
#include "core/blanker.h"

#include <cstring>

#include "core/startup.h"
#include "platform/events.h"
#include "platform/screen.h"
#include "screen/cursor.h"
#include "screen/keyboard.h"
#include "screen/popup.h"
#include "screen/statusline.h"
#include "serial/driver.h"
#include "serial/timing.h"

namespace {
constexpr const char* BLANK_TEXT = "PRESS ANY KEY";
constexpr int MOVE_HUNDREDTHS = 250;

bool blanking = false;  // get_key runs status_poll, which may ask for the blanker again

// Written cell by cell: the text may stand in the bottom-right corner without scrolling.
void show_text(int col, int row, bool erase) {
    uint8_t attr = current_attr();
    int n = int(std::strlen(BLANK_TEXT));
    for (int i = 0; i < n; ++i) cell_write(col + i, row, erase ? ' ' : BLANK_TEXT[i], attr);
}
}  // namespace

void screen_blanker() {
    if (blanking) return;
    blanking = true;
    com_flush_rx();
    bool was_hidden = cursor_is_hidden();
    popup_open(1, 1, 80, 24, "");
    full_screen_begin();
    clrscr();  // the frame and the status line go dark too
    cursor_hide();

    int col = 1, row = 1;
    const int n = int(std::strlen(BLANK_TEXT));
    show_text(col, row, false);
    int32_t shown_at = time_hundredths();
    for (;;) {
        key_string k;
        get_key(k);
        if (!k.empty() || com_rx_ready()) break;
        int32_t el = elapsed_hundredths(shown_at);
        if (el >= MOVE_HUNDREDTHS) {
            show_text(col, row, true);
            if (++col + n - 1 > SCREEN_COLS) col = 1;
            if (++row > SCREEN_ROWS) row = 1;
            show_text(col, row, false);
            shown_at = time_hundredths();
            continue;
        }
        events_wait((MOVE_HUNDREDTHS - el) * 10);
    }

    full_screen_end();
    if (!was_hidden) cursor_restore();
    popup_close();
    activity_flag = 1;
    status_bar_base();
    status_redraw_all();
    blanking = false;
    status_poll(0);
}
