// The PC text screen: 80x25 cells (CP437 character, PC attribute) laid out as video memory,
// a conio-style text window with a cursor and current attribute, and the console calls the
// rest of the program draws with. Everything that draws, draws into this array only; a front
// end (tty or headless) shows it.
//
// Layer: platform, the bottom. It talks to Linux (terminal, clock, speaker, printer, line
// devices) for everyone else, includes no other folder and reads no settings: what it needs
// is passed in. It calls upward only through console_seams and line_connect_abort.
#pragma once
#include <cstdint>

constexpr int SCREEN_COLS = 80;
constexpr int SCREEN_ROWS = 25;
constexpr int SCREEN_BYTES = SCREEN_COLS * SCREEN_ROWS * 2;

// Video memory: row r, column c (1-based) at (r-1)*160 + (c-1)*2: character, then attribute.
extern uint8_t video_mem[SCREEN_BYTES];
inline int video_offset(int col, int row) { return (row - 1) * 160 + (col - 1) * 2; }

// Bumped whenever a cell or the cursor changes, so a front end can skip idle redraws.
extern uint32_t screen_generation;

struct text_info {
    int left, top, right, bottom;  // the text window, absolute, inclusive
    uint8_t attr;                  // current attribute
    int curx, cury;                // cursor, relative to the window
};

enum class cursor_shape : uint8_t { normal, insert, hidden };

// --- the conio-style console ---
void window(int left, int top, int right, int bottom);  // also homes the cursor
void gettextinfo(text_info* ti);
void gotoxy(int x, int y);  // relative to the window; ignored when outside it
int wherex();               // relative column
int wherey();               // relative row
void textattr(uint8_t attr);
void textcolor(int fg);       // 0..15, plus 128 for blink
void textbackground(int bg);  // 0..7 (or 0..15)

// TTY rules inside the window: CR to column 1, LF to the next line (column 1),
// BS one left (not past the left edge), BEL rings console_seams.ring_bell, other bytes are
// drawn and the cursor advances, wrapping at the right edge; the window scrolls up at its
// bottom.
void putch(uint8_t c);
void cputs(const char* s);
int cprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

void clrscr();  // clear the window in the current attribute, cursor home
void clreol();  // clear from the cursor to the window's right edge
void insline(); // insert a blank line at the cursor row, the rows below move down
void delline(); // delete the cursor row, the rows below move up
// Scroll the rectangle (absolute, inclusive) up (n > 0) or down (n < 0), filling with attr.
void scroll_rect(int left, int top, int right, int bottom, int n, uint8_t attr);

// --- cells, absolute coordinates ---
struct screen_cell {
    uint8_t ch, attr;
};
screen_cell cell_read(int col, int row);
void cell_write(int col, int row, uint8_t ch, uint8_t attr);

// --- the hardware cursor ---
void set_cursor_shape(cursor_shape s);
cursor_shape get_cursor_shape();

// What the console asks of the layers above it: the bell for BEL in putch (the windows
// layer's bell, installed by wire_components). nullptr: BEL sounds nothing.
struct console_seams_t {
    void (*ring_bell)() = nullptr;
};
extern console_seams_t console_seams;

// Start from a blank screen: window 1,1,80,25, attribute 7, cursor home.
void screen_init();

// The cursor and the current attribute, kept here so the emulator's per-character calls
// below compile inline.
namespace screen_state {
extern int cur_x, cur_y;  // absolute
extern uint8_t attr_now;
}  // namespace screen_state

inline uint8_t current_attr() { return screen_state::attr_now; }
inline int cursor_col() { return screen_state::cur_x; }  // absolute
inline int cursor_row() { return screen_state::cur_y; }
// Absolute; clamped to the screen.
inline void cursor_move_abs(int col, int row) {
    screen_state::cur_x = col < 1 ? 1 : (col > SCREEN_COLS ? SCREEN_COLS : col);
    screen_state::cur_y = row < 1 ? 1 : (row > SCREEN_ROWS ? SCREEN_ROWS : row);
    ++screen_generation;
}
