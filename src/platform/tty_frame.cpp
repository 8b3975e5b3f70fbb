#include "platform/tty_frame.h"

#include <term.h>

#include <cstring>

#include "platform/cp437.h"

namespace {

// Without the delays ("$<5>") terminfo writes into some entries: they are for tputs, which
// waits them out, and no terminal of today needs them.
std::string without_padding(const char* s) {
    std::string out;
    for (; s && *s; ++s) {
        if (s[0] == '$' && s[1] == '<') {
            const char* end = std::strchr(s, '>');
            if (end) {
                s = end;
                continue;
            }
        }
        out += *s;
    }
    return out;
}

std::string capability(const char* name) {
    char* s = tigetstr(name);
    return s && s != reinterpret_cast<char*>(-1) ? without_padding(s) : std::string();
}

std::string with_param(const std::string& cap, int v) {
    return cap.empty() ? cap : without_padding(tiparm(cap.c_str(), v));
}

// The PC's colour numbers in the terminal's order: black, blue, green, cyan, red, magenta,
// brown, gray.
constexpr int pc_to_ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Unchanged cells between two changed ones are written again up to this many, rather than
// the cursor moved over them: a move costs more bytes than that.
constexpr int BRIDGE = 4;

void put_cell(const tty_caps& caps, tty_shown& shown, const uint8_t* want, int i,
              std::string& out) {
    uint8_t ch = want[i], attr = want[i + 1];
    if (shown.pen != caps.pen_class[attr]) {
        out += caps.pen[attr];
        shown.pen = caps.pen_class[attr];
    }
    out += caps.glyph[ch];
    shown.cells[i] = ch;
    shown.cells[i + 1] = attr;
    // After the last column the cursor waits to wrap, a state terminals keep differently:
    // the next cell is placed by address.
    if (++shown.col == SCREEN_COLS) shown.row = shown.col = -1;
}

}  // namespace

void tty_caps_load(tty_caps& caps) {
    caps.cup = capability("cup");
    caps.clear = capability("clear");
    caps.sgr0 = capability("sgr0");
    caps.civis = capability("civis");
    caps.cnorm = capability("cnorm");
    caps.cvvis = capability("cvvis");
    caps.smcup = capability("smcup");
    caps.rmcup = capability("rmcup");
    caps.smm = capability("smm");
    caps.last_cell_scrolls = tigetflag("am") > 0 && tigetflag("xenl") <= 0;
    std::string setaf = capability("setaf"), setab = capability("setab");
    std::string blink = capability("blink"), bold = capability("bold"), rev = capability("rev");
    int colors = tigetnum("colors"), pairs = tigetnum("pairs");
    caps.colours = setaf.empty() || setab.empty() ? 0
                   : colors >= 16 && pairs >= 128 ? 16
                   : colors >= 8 && pairs >= 64   ? 8
                                                  : 0;
    for (int a = 0; a < 256; ++a) {
        int fg = a & 15, bg = (a >> 4) & 7;
        std::string s = caps.sgr0;
        if (a & 0x80) s += blink;
        if (caps.colours != 16 && (fg & 8)) s += bold;  // bright as bold without 16 colours
        int shown_fg = caps.colours == 16 ? fg : fg & 7;
        if (caps.colours == 0) {
            if (bg != 0 && (fg & 7) != bg) s += rev;
        } else {
            s += with_param(setaf, pc_to_ansi[fg & 7] + (shown_fg & 8));
            s += with_param(setab, pc_to_ansi[bg]);
        }
        caps.pen[a] = s;
        caps.pen_class[a] = uint8_t(a);
        for (int b = 0; b < a; ++b)
            if (caps.pen[b] == s) {
                caps.pen_class[a] = caps.pen_class[b];
                break;
            }
        char u[4];
        caps.glyph[a].assign(u, std::size_t(cp437_to_utf8(uint8_t(a), u)));
    }
}

void tty_frame_move(const tty_caps& caps, tty_shown& shown, int row, int col, std::string& out) {
    if (shown.row == row && shown.col == col) return;
    out += without_padding(tiparm(caps.cup.c_str(), row, col));
    shown.row = row;
    shown.col = col;
}

void tty_frame_draw(const tty_caps& caps, tty_shown& shown, const uint8_t* want, int rows,
                    std::string& out) {
    bool all = !shown.valid;
    if (all) {
        out += caps.sgr0;  // a terminal clears in the current background
        out += caps.clear;
        shown.pen = -1;
        shown.row = shown.col = 0;
    }
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < SCREEN_COLS; ++c) {
            int i = (r * SCREEN_COLS + c) * 2;
            if (!all && want[i] == shown.cells[i] && want[i + 1] == shown.cells[i + 1]) continue;
            if (r == SCREEN_ROWS - 1 && c == SCREEN_COLS - 1 && caps.last_cell_scrolls) continue;
            if (shown.row == r && c > shown.col && c - shown.col <= BRIDGE) {
                while (shown.col < c) put_cell(caps, shown, want, i - (c - shown.col) * 2, out);
            } else {
                tty_frame_move(caps, shown, r, c, out);
            }
            put_cell(caps, shown, want, i, out);
        }
    }
    shown.valid = true;
}
