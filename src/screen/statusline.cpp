// Row 25: the help hint or the call's name, the capture counter, the connection and its
// duration, the lock states, the modes and indicators, the port speed and the time of day.
#include "screen/statusline.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/settings.h"
#include "dos/files.h"
#include "platform/screen.h"
#include "screen/popup.h"
#include "screen/sound.h"
#include "screen/terminal.h"
#include "serial/driver.h"
#include "serial/timing.h"

int16_t status_redraw = 15;
uint8_t keyboard_shift_state = 0;
status_seams_t status_seams;

namespace {
// Set by status_bar_base or a request and cleared by status_line_draw, so columns 2..28 are
// rewritten only when needed.
int16_t name_redraw = 0;

// What the line shows of the layers above the screen, asked at each drawing.
status_fields fields() {
    status_fields f;
    if (status_seams.fields) status_seams.fields(f);
    // The seam may store null pointers; making them empty strings lets the name test, sscanf and
    // cprintf use them unchecked.
    if (!f.call_name) f.call_name = "";
    if (!f.call_start) f.call_start = "";
    return f;
}

// 29 columns wide, so the connection field at column 31 starts clear of it.
constexpr const char* BASE_TEXT = "               \xB3 Alt-H=Help \xB3";

void status_colours() { textattr(uint8_t(((settings.TB & 7) << 4) | (settings.TF & 15))); }

// Label and padded count fill 27 columns, 2..28, covering the name completely. State 0 draws
// nothing and leaves what stands there.
void capture_field() {
    status_fields f = fields();
    if (f.capture_state == 1) {
        gotoxy(2, 25);
        cprintf(" CAPTURE: %-17d", int(f.capture_kilobytes));
    } else if (f.capture_state == 2) {
        gotoxy(2, 25);
        cprintf(" Suspend: %-17d", int(f.capture_kilobytes));
    }
}

// "%2d:%02d.%02d" back to hundredths of the day; -1 when the text is not a time.
int32_t time_text_hundredths(const char* t) {
    int h, m, s;
    if (std::sscanf(t, "%d:%d.%d", &h, &m, &s) != 3) return -1;
    // Hour 24 counts as midnight: "24:10.05" gives 605 seconds, returned as 60500.
    if (h == 24) h = 0;
    return ((h * 60 + m) * 60 + s) * 100;
}

// Each variant is 13 characters wide, so the indicators printed after it keep their columns and
// old text is overwritten.
void connection_field(const status_fields& f) {
    if (f.call_connected) {
        char d[6];
        int32_t start = time_text_hundredths(f.call_start);
        status_duration_text(start < 0 ? 0 : elapsed_hundredths(start), d);
        cprintf("CONNECT %s", d);
    } else if (f.cable_connect) {
        cputs("CABLE CONNECT");
    } else {
        cputs("OFF LINE     ");
    }
}
}  // namespace

// Hours wrap at 100 to stay two digits wide. For 307 seconds t is "    5.07"; the colon and the
// zero put in below make it "  :05.07", and the first five characters, "  :05", are returned.
void status_duration_text(int32_t elapsed, char out[6]) {
    int32_t secs = elapsed / 100;
    int h = int(secs / 3600 % 100), m = int(secs / 60 % 60), s = int(secs % 60);
    char t[16];
    if (h)
        std::snprintf(t, sizeof t, "%2d:%02d.%02d", h, m, s);
    else
        std::snprintf(t, sizeof t, "   %2d.%02d", m, s);
    t[2] = ':';
    if (t[3] == ' ') t[3] = '0';
    std::memcpy(out, t, 5);
    out[5] = 0;
}

void status_bar_base() {
    full_screen_begin();
    status_colours();
    gotoxy(1, 25);
    cputs(BASE_TEXT);
    if (*fields().call_name) name_redraw = 1;
    capture_field();
    full_screen_end();
}

void status_name_redraw_request() { name_redraw = 1; }

void status_capture_redraw() {
    full_screen_begin();
    status_colours();
    capture_field();
    full_screen_end();
}

void status_line_draw() {
    status_fields f = fields();
    // Leaving before name_redraw is cleared keeps a pending request until the line is shown again,
    // and no full_screen_begin is left unmatched.
    if (f.status_off) return;
    cursor_shape shape = get_cursor_shape();
    set_cursor_shape(cursor_shape::hidden);
    full_screen_begin();
    status_colours();
    if (name_redraw) {
        name_redraw = 0;
        gotoxy(2, 25);
        // Cut and padded to exactly 27 characters, so a long name stops at column 28 and a short
        // one erases the old. The capture field comes afterwards because it overwrites the same
        // columns.
        cprintf("%-27.27s", f.call_connected ? f.call_name : "");
        capture_field();
    }
    gotoxy(31, 25);
    connection_field(f);
    cputs(keyboard_shift_state & 0x40 ? " \xB3^" : " \xB3 ");
    cputs(keyboard_shift_state & 0x20 ? "#" : " ");
    cputs(settings_flags.vt100 ? "\xB3VT\xB3" : "\xB3  \xB3");
    cputs(f.half_duplex ? "HDX\xB3" : "   \xB3");
    cputs(quiet_mode ? "Q\xB3" : " \xB3");
    cputs(term_state.printer_echo ? "PR\xB3" : "  \xB3");
    cputs(f.carrier ? "CD\xB3" : "  \xB3");
    cputs(f.checksum ? "Ck\xB3" : "  \xB3");
    char now[12];
    current_time_text(now);
    now[5] = 0;
    const char* speed = com_port.speed_text.c_str();
    char fallback[6];
    // Without a speed text, such as note_connect stores, the port's current speed is shown.
    if (!*speed) {
        format_speed(com_port.current_speed, fallback);
        speed = fallback;
    }
    cprintf("%.5s\xB3 %s", speed, now);
    full_screen_end();
    // A cursor that was already hidden on entry stays hidden.
    if (shape != cursor_shape::hidden) set_cursor_shape(shape);
}
