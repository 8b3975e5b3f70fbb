#include "screen/statusline.h"

#include "config/settings.h"
#include "platform/screen.h"

int16_t status_redraw = 15;

// Until the status line's fields exist: row 25 in the status colours.
void status_bar_base() {
    uint8_t a = uint8_t((settings.TB & 7) << 4 | (settings.TF & 15));
    for (int c = 1; c <= SCREEN_COLS; ++c) cell_write(c, 25, ' ', a);
}
void status_line_draw() { status_bar_base(); }
