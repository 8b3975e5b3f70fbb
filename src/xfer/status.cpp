// The transfer window's table and rows.
#include "xfer/status.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "config/settings.h"
#include "platform/screen.h"
#include "serial/driver.h"
#include "serial/timing.h"
#include "xfer/xfer.h"

namespace {
// CP437 single-line box pieces.
constexpr char H = char(0xC4), V = char(0xB3);

// The runs equal the title cell widths: 2 blanks, 42 line pieces and 6 corners or tees make 50
// characters, inside the 64-byte buffer.
void border(char left, char tee, char right) {
    static const int runs[5] = {9, 9, 8, 8, 8};
    char line[64];
    int n = 0;
    line[n++] = ' ';
    line[n++] = ' ';
    line[n++] = left;
    for (int r = 0; r < 5; ++r) {
        for (int i = 0; i < runs[r]; ++i) line[n++] = H;
        line[n++] = r == 4 ? right : tee;
    }
    line[n] = 0;
    cputs(line);
}

void titles(const char* const cells[5]) {
    char line[64];
    int n = std::snprintf(line, sizeof line, "  %c", V);
    for (int i = 0; i < 5; ++i) n += std::snprintf(line + n, sizeof line - n, "%s%c", cells[i], V);
    cputs(line);
}

// Cells must stay 9, 9, 8, 8 and 8 characters wide to line up with border() and the counter rows.
const char* const send_top[5] = {"  Block  ", "  Error  ", " Window ", "  Sent  ", " Elapse "};
const char* const send_bottom[5] = {"  Count  ", "  Count  ", " Level  ", "  Pkt#  ", "  Time  "};
const char* const recv_top[5] = {"  Block  ", "  Error  ", " Wanted ", " Recv'd ", " Elapse "};
const char* const recv_bottom[5] = {"  Count  ", "  Count  ", "  Pkt#  ", "  Pkt#  ", "  Time  "};
}  // namespace

void xfer_clear_row(int row) {
    gotoxy(1, row);
    clreol();
}

void xfer_mode_name(const char* fmt, const char* name) {
    char line[400];
    std::snprintf(line, sizeof line, fmt, name);
    text_info ti;
    gettextinfo(&ti);
    // wherex() counts from 1, so a 50-column window with the cursor at column 1 leaves 49
    // characters.
    const int room = ti.right - ti.left + 1 - wherex();  // the last column stays free
    if (room <= 0) return;
    if (int(std::strlen(line)) > room) line[room] = 0;
    cputs(line);
}

// Also blanks rows 9 and 10, so a mode line on XFER_ROW_MODE has to be printed after this call.
void xfer_draw_table(bool sender) {
    xfer_clear_row(XFER_ROW_TABLE);
    gotoxy(1, XFER_ROW_TABLE);
    border(char(0xDA), char(0xC2), char(0xBF));
    gotoxy(1, XFER_ROW_TABLE + 1);
    titles(sender ? send_top : recv_top);
    gotoxy(1, XFER_ROW_TABLE + 2);
    titles(sender ? send_bottom : recv_bottom);
    gotoxy(1, XFER_ROW_TABLE + 3);
    border(char(0xC0), char(0xC1), char(0xD9));
    xfer_clear_row(9);
    xfer_clear_row(10);
}

void xfer_mark_start() {
    xfer.start_hundredths = time_hundredths();
    char t[16];
    int32_t h = xfer.start_hundredths;
    // The hour after midnight shows as 24, not 0: 30900 hundredths become 24:05.09.
    int hh = h / 360000 % 24, mm = h / 6000 % 60, ss = h / 100 % 60;
    std::snprintf(t, sizeof t, "%2d:%02d.%02d", hh == 0 ? 24 : hh, mm, ss);
    xfer.start_time = t;
}

// Both forms are 8 characters long, so each update overwrites the last one fully: 65 s gives "
// 1.05", 3725 s gives " 1:02.05".
void xfer_elapsed_text(char out[12]) {
    int32_t s = elapsed_hundredths(xfer.start_hundredths) / 100;
    int h = s / 3600 % 100, m = s / 60 % 60, sec = s % 60;
    if (h)
        std::snprintf(out, 12, "%2d:%02d.%02d", h, m, sec);
    else
        std::snprintf(out, 12, "   %2d.%02d", m, sec);
}

void xfer_status_send() {
    char el[12];
    xfer_elapsed_text(el);
    gotoxy(6, XFER_ROW_COUNTERS);
    cprintf("%5d      %3d     ", int(xfer.blocks_done), int(xfer.errors_total));
    // Both branches print 11 characters, which keeps the Sent number in its column.
    if (xfer.outstanding > 8)
        cputs("STREAM     ");
    else
        cprintf("%4d       ", int(xfer.outstanding));
    // Only the low byte is shown: block 300 appears as 44.
    cprintf("%3d  %s\n", int(xfer.last_sent_no & 0xFF), el);
}

void xfer_status_recv() {
    char el[12];
    xfer_elapsed_text(el);
    gotoxy(6, XFER_ROW_COUNTERS);
    cprintf("%5d      %3d       %3d      %3d  %s\n", int(xfer.blocks_done), int(xfer.errors_total),
            int(xfer.expected_no & 0xFF), int(xfer.got_no & 0xFF), el);
}

// More than a display call: it also sets check_mode and a packet length of 133 (3 header bytes,
// 128 data, 2 check bytes), so calling it changes the transfer's state.
void xfer_crc_mode_line() {
    gotoxy(1, XFER_ROW_MODE);
    cputs(" CRC");
    if (xfer.megalink) {
        cputs("-32");
        if (xfer.crc_seed == 0xFFFF) cputs("f");
    }
    cputs(" Mode. ");
    xfer.check_mode = 1;
    xfer.pkt_len = 133;
}

void xfer_exit_hint(int screen_row) {
    // A text attribute holds the background in bits 4-6 and the foreground in bits 0-3, so 1 and
    // 14 give 0x1E; the mask 7 keeps bit 7 clear.
    uint8_t lo = uint8_t((settings.OB & 7) << 4 | (settings.OF & 15));
    uint8_t hi = uint8_t((settings.HB & 7) << 4 | (settings.HF & 15));
    const char* text = " [Esc] to exit transfer ";
    int col = 28;
    cell_write(col++, screen_row, 0x11, lo);
    bool in_brackets = false;
    for (const char* p = text; *p; ++p) {
        // Set before the write and cleared after it, so both brackets are highlighted too.
        if (*p == '[') in_brackets = true;
        cell_write(col++, screen_row, uint8_t(*p), in_brackets ? hi : lo);
        if (*p == ']') in_brackets = false;
    }
    cell_write(col, screen_row, 0x10, lo);
}

void xfer_message(const char* fmt, ...) {
    xfer_clear_row(XFER_ROW_MESSAGE);
    gotoxy(2, XFER_ROW_MESSAGE);
    char buf[128];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    cputs(buf);
}

void xfer_show_estimate(int64_t size) {
    int32_t speed = com_port.link_speed > 0 ? com_port.link_speed : 1;
    // Works out as ten bits per byte at 84 % of the link speed, in 64 bits so large sizes do not
    // overflow: 100000 bytes at 9600 take 124 s, shown as "  2.04" with 782 blocks. The fallback
    // speed of 1 avoids a division by zero.
    int64_t secs = int64_t(size) * 1000 / (int64_t(speed) * 84);
    char m[24], s[24];
    std::snprintf(m, sizeof m, "%3ld", long(secs / 60));
    std::snprintf(s, sizeof s, "%02ld", long(secs % 60));
    xfer_clear_row(XFER_ROW_ESTIMATE);
    gotoxy(2, XFER_ROW_ESTIMATE);
    cprintf("%lld Blocks. %s.%s Transfer Time.", (long long)((size + 127) / 128), m, s);
}
