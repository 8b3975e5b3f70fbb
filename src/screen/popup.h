// Pop-up windows: the stack of screen areas they cover, frames with their title, the text
// window inside them, positioned output and the highlighted menu lines, and the one fatal
// stop when no window can be had.
#pragma once
#include <cstdint>

struct window_state {  // current_window: six bytes in this order
    uint8_t left, top, right, bottom;
    uint8_t background, foreground;
};
extern window_state current_window;

struct popup {
    uint8_t* saved;  // 3840 bytes, cells at their video-memory offsets (rows 1..24)
    uint8_t prev_window[4];
    uint8_t prev_background, prev_foreground;
    int16_t cursor_x, cursor_y;
    uint8_t frame[4];   // the rectangle saved (left, top, right, bottom), clamped to rows 1..24
    uint8_t prev_attr;  // the exact text attribute before opening (terminal colours included)
};
constexpr int POPUP_SLOTS = 30;
constexpr int POPUP_SAVE_BYTES = 3840;
struct popup_stack_t {
    popup slot[POPUP_SLOTS];
    int16_t depth;
};
extern popup_stack_t popup_stack;

void popup_open(int left, int top, int right, int bottom, const char* title);
void popup_close();
// Draws a framed, titled window (with the animation and whistle) without saving what it
// covers, and makes its inside the text window: for screens that stay, like the help screen.
void window_frame_draw(int left, int top, int right, int bottom, const char* title);
void popup_close_all();
void popup_reset();
void full_screen_begin();
void full_screen_end();

// RAII: a pop-up open for a scope, closed on every way out of it.
struct popup_scope {
    popup_scope(int left, int top, int right, int bottom, const char* title) {
        popup_open(left, top, right, bottom, title);
    }
    ~popup_scope() { popup_close(); }
    popup_scope(const popup_scope&) = delete;
    popup_scope& operator=(const popup_scope&) = delete;
};

void print_highlighted(const char* text);
void print_at(int x, int y, const char* text);
void clear_line_at(int x, int y);
void printf_at(int x, int y, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void pause_for_key();  // " Strike any key..." and the key
// A file error in the program's form (report_error), then " Press any key." and the key.
void report_and_wait(const char* text);

[[noreturn]] void fatal_no_memory();
